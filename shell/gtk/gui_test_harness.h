#pragma once
// Shared by the GTK backend's gui tests: a scripted core (BackendHost) that serves pages from
// a map and answers a few commands, and waiting on conditions through the GLib loop.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/backend.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/gtk_window.h"
#include "shell/ipc_message.h"

namespace tavio::shell::gtk::test {

using nlohmann::json;

// Iterates the default main context until `done()` or the deadline; false on time-out.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Wakes the blocking iteration regularly so the deadline is noticed.
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

// Lets pending window-system work settle without waiting for anything in particular.
inline void pump_for(std::chrono::milliseconds span) {
  auto until = std::chrono::steady_clock::now() + span;
  wait_until([&] { return std::chrono::steady_clock::now() >= until; }, span * 2);
}

struct Served {
  int status = 200;
  std::string mime = "text/html";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

inline std::string path_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  auto path_start = url.find('/', scheme_end + 3);
  if (path_start == std::string::npos) return "/";
  auto end = url.find_first_of("?#", path_start);
  return url.substr(path_start, end == std::string::npos ? std::string::npos : end - path_start);
}

// The core, scripted. Commands it knows:
//   "report"   records the payload (how pages tell the test what they saw); answers null
//   "echo"     answers the payload (JSON or bytes) as it came
//   "fail"     rejects with the payload
//   "ordered"  answers {"zulu":1,"alpha":2,"mike":3} written in that key order
//   "plugin:event|listen"  records {event, handler} and answers a listener id
// Anything else is rejected with "Command <name> not found".
class ScriptedHost : public BackendHost {
 public:
  std::map<std::string, std::unique_ptr<NativeWindow>> windows;
  std::vector<IpcRequest> calls;
  std::vector<json> reports;
  std::vector<std::pair<std::string, WindowEvent>> events;
  std::vector<std::pair<std::string, PageLoad>> loads;
  std::vector<std::string> init_scripts;
  struct Listener {
    std::string window;
    std::string event;
    std::uint64_t handler = 0;
    std::uint64_t id = 0;
  };
  std::vector<Listener> listeners;
  bool destroy_on_close_request = true;

  void serve_app(const std::string& path, Served page) {
    std::lock_guard lock(mu_);
    app_[path] = std::move(page);
  }
  void serve_asset(const std::string& path, Served file) {
    std::lock_guard lock(mu_);
    asset_[path] = std::move(file);
  }
  std::vector<std::string> requested() const {
    std::lock_guard lock(mu_);
    return requested_;
  }

  bool has_report(const json& value) const {
    for (const auto& r : reports) {
      if (r == value) return true;
    }
    return false;
  }
  // The first report that is an object holding `key`, or null.
  json report_with(const std::string& key) const {
    for (const auto& r : reports) {
      if (r.is_object() && r.contains(key)) return r;
    }
    return nullptr;
  }

  void emit(const std::string& event, const json& payload) {
    for (const auto& l : listeners) {
      if (l.event != event) continue;
      auto it = windows.find(l.window);
      if (it == windows.end()) continue;
      (void)it->second->post_to_page(encode_event({event, l.id, l.handler, payload}));
    }
  }

  void on_ipc(IpcRequest request) override {
    calls.push_back(request);
    auto window = windows.find(request.window_label);
    auto answer = [&](bool ok, InvokeBody body) {
      if (window == windows.end()) return;
      (void)window->second->post_to_page(encode_reply({request.id, ok, std::move(body)}));
    };
    if (request.cmd == "report") {
      reports.push_back(request.body.is_json() ? request.body.json() : json("bytes"));
      answer(true, InvokeBody{json(nullptr)});
    } else if (request.cmd == "echo") {
      answer(true, request.body);
    } else if (request.cmd == "ordered") {
      nlohmann::ordered_json value = {{"zulu", 1}, {"alpha", 2}, {"mike", 3}};
      answer(true, InvokeBody{JsonText::write(value)});
    } else if (request.cmd == "fail") {
      answer(false, request.body);
    } else if (request.cmd == "plugin:event|listen") {
      Listener l{request.window_label, request.body.json().value("event", ""),
                 request.body.json().value("handler", std::uint64_t{0}), next_listener_++};
      listeners.push_back(l);
      answer(true, InvokeBody{json(l.id)});
    } else {
      answer(false, InvokeBody{json("Command " + request.cmd + " not found")});
    }
  }

  void on_window_event(std::string_view label, const WindowEvent& event) override {
    events.emplace_back(std::string(label), event);
    if (std::holds_alternative<window_events::CloseRequested>(event) && destroy_on_close_request) {
      auto it = windows.find(std::string(label));
      if (it != windows.end()) (void)it->second->destroy();
    }
  }

  void on_page_load(std::string_view label, const PageLoad& load) override {
    loads.emplace_back(std::string(label), load);
  }

  AssetResponse serve_app_request(const AssetRequest& request) const override {
    return serve(app_, request);
  }
  AssetResponse serve_asset_request(const AssetRequest& request) const override {
    return serve(asset_, request);
  }
  std::vector<std::string> page_init_scripts() const override { return init_scripts; }

  template <typename E>
  int count_events(const std::string& label) const {
    int n = 0;
    for (const auto& [l, e] : events) n += l == label && std::holds_alternative<E>(e);
    return n;
  }

  bool finished_loading(const std::string& label) const {
    for (const auto& [l, load] : loads) {
      if (l == label && load.phase == PageLoad::Phase::finished) return true;
    }
    return false;
  }

 private:
  AssetResponse serve(const std::map<std::string, Served>& table,
                      const AssetRequest& request) const {
    std::lock_guard lock(mu_);
    requested_.push_back(request.url);
    auto it = table.find(path_of(request.url));
    AssetResponse response;
    if (it == table.end()) {
      response.status = 404;
      response.mime_type = "text/plain";
      return response;
    }
    response.status = it->second.status;
    response.mime_type = it->second.mime;
    response.headers = it->second.headers;
    response.body.assign(it->second.body.begin(), it->second.body.end());
    return response;
  }

  mutable std::mutex mu_;
  std::map<std::string, Served> app_;
  std::map<std::string, Served> asset_;
  mutable std::vector<std::string> requested_;
  std::uint64_t next_listener_ = 1;
};

// A backend per test; skips the test when there is no display.
class GtkBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No session bus here: GTK's settings (the file chooser's) stay in memory instead of
    // failing to reach dconf.
    g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
    auto made = make_gtk_backend();
    if (!made) GTEST_SKIP() << made.error().message();
    backend_ = std::move(*made);
  }

  void TearDown() override {
    host_.windows.clear();
    backend_.reset();
  }

  // Runs `body` as the loop's ready work, then ends the loop.
  void run(const std::function<void()>& body) {
    int code = backend_->run(host_, [&] {
      body();
      backend_->quit(0);
    });
    EXPECT_EQ(code, 0);
  }

  NativeWindow& open(WindowConfig config) {
    auto made = backend_->create_window(config);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message());
    auto& slot = host_.windows[config.label];
    slot = std::move(*made);
    return *slot;
  }

  ScriptedHost host_;
  std::unique_ptr<Backend> backend_;
};

// Evaluates `script` in the window's page and returns its value as text ("<error: ...>" when
// it throws or cannot run).
inline std::string evaluate(NativeWindow& window, const std::string& script) {
  WebKitWebView* view = web_view_for_test(window);
  if (!view) return "<error: no web view>";
  struct Outcome {
    bool done = false;
    std::string text;
  };
  // Shared with the callback, which may come after a time-out here.
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> holder(
            static_cast<std::shared_ptr<Outcome>*>(data));
        Outcome* out = holder->get();
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          out->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          out->text = std::string("<error: ") + (error ? error->message : "?") + ">";
          if (error) g_error_free(error);
        }
        out->done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!wait_until([&] { return outcome->done; })) return "<error: timed out>";
  return outcome->text;
}

}  // namespace tavio::shell::gtk::test
