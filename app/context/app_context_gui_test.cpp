// The shell built with the generated context on the GTK backend: the main stand-in page
// loads from the linked asset table, runs its scripts (the inline one by its hash) and calls
// the core, while an inline script the policy does not list never runs.

#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/context/app_context.h"
#include "app/context/asset_table/embedded_assets.h"
#include "shell/app.h"
#include "shell/app_core.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/gtk_window.h"
#include "testing/temp_home.h"

namespace tavio::app::context {
namespace {

using nlohmann::json;

// What the page shows and what ran, read from inside it. The last step adds an inline script
// element by hand: the policy lists no hash for it, so it must not run.
constexpr const char* kProbe = R"JS((() => {
  const probe = document.createElement('script');
  probe.textContent = 'window.__unlistedInlineRan = true;';
  document.head.appendChild(probe);
  return JSON.stringify({
    title_bar: !!document.getElementById('title-bar'),
    hashed_inline_ran: document.documentElement.classList.contains('js'),
    main_script_ran: document.body.dataset.ready === 'true',
    input_options: document.querySelectorAll('#input-device option').length,
    unlisted_inline_ran: window.__unlistedInlineRan === true,
  });
})())JS";

struct Probe {
  shell::AppHandle app;
  std::function<bool()> page_called_core;
  std::chrono::steady_clock::time_point deadline;
  bool evaluating = false;
  bool done = false;
  json result;
};

void evaluate_probe(Probe& probe) {
  auto core = probe.app.core();
  shell::NativeWindow* window = core ? core->native("main") : nullptr;
  WebKitWebView* view = window ? shell::gtk::web_view_for_test(*window) : nullptr;
  if (!view) {
    probe.result = {{"error", "no web view for main"}};
    probe.done = true;
    return;
  }
  probe.evaluating = true;
  webkit_web_view_evaluate_javascript(
      view, kProbe, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Probe*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          p->result = json::parse(text ? text : "null", nullptr, false);
          g_free(text);
          g_object_unref(value);
        } else {
          p->result = {{"error", error ? error->message : "evaluation failed"}};
          if (error) g_error_free(error);
        }
        // The device list fills in when the core's answer reaches the page, which on a busy
        // machine can be after the call was seen: look again until it has or time is up.
        const bool filled = p->result.value("input_options", 0) >= 3;
        p->done = filled || std::chrono::steady_clock::now() > p->deadline;
        p->evaluating = false;
      },
      &probe);
}

TEST(ContextOnGtk, MainStandInPageShowsAndUnlistedInlineScriptsDoNotRun) {
  tavio::testing::TempHome home;
  std::filesystem::create_directories(home.cache_home());  // the GL shader cache wants it
  auto backend = shell::gtk::make_gtk_backend();
  if (!backend) GTEST_SKIP() << backend.error().message();
  auto context = generate_context(embedded_assets());
  ASSERT_TRUE(context.has_value()) << context.error().message();

  std::vector<std::pair<std::string, std::string>> app_calls;  // window, command
  bool main_visible = false;
  Probe probe;
  auto called = [&](std::string_view window, std::string_view cmd) {
    for (const auto& [w, c] : app_calls) {
      if (w == window && c == cmd) return true;
    }
    return false;
  };
  // The main page asks for the devices as it starts; the hidden widget's page, loaded at
  // start-up too, tells the core it is ready.
  probe.page_called_core = [&] {
    return called("main", "get_available_audio_devices") &&
           called("dictation-widget", "widget_content_ready");
  };

  auto app = shell::Builder()
                 .invoke_handler([&](shell::Call& call) {
                   app_calls.emplace_back(call.window_label, call.command);
                   if (call.command != "get_available_audio_devices") return false;
                   json devices = {{"input_devices",
                                    {{{"name", "Mic A"}, {"is_default", true}},
                                     {{"name", "Mic B"}, {"is_default", false}}}},
                                   {"output_devices", json::array()}};
                   call.resolve(json{{"error", nullptr}, {"result", {{"data", devices}}}});
                   return true;
                 })
                 .setup([&](const shell::AppHandle& handle) -> shell::SetupResult {
                   probe.app = handle;
                   probe.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                   g_timeout_add(
                       50,
                       [](gpointer data) -> gboolean {
                         auto* p = static_cast<Probe*>(data);
                         bool late = std::chrono::steady_clock::now() > p->deadline;
                         if (!p->evaluating && !late && p->page_called_core()) evaluate_probe(*p);
                         if (p->done || late) {
                           p->app.exit(0);
                           return G_SOURCE_REMOVE;
                         }
                         return G_SOURCE_CONTINUE;
                       },
                       &probe);
                   return {};
                 })
                 .build(std::move(context->shell), std::move(*backend));
  ASSERT_TRUE(app.has_value()) << app.error().message();
  EXPECT_EQ(app->run([&](const shell::AppHandle& h, const shell::RunEvent&) {
    if (auto w = h.get_window("main"); w && !main_visible)
      main_visible = w->is_visible().value_or(false);
  }),
            0);

  ASSERT_TRUE(probe.done) << "the pages did not call the core; calls seen: " << app_calls.size();
  EXPECT_TRUE(main_visible);
  EXPECT_EQ(probe.result.value("title_bar", false), true) << probe.result.dump();
  EXPECT_EQ(probe.result.value("hashed_inline_ran", false), true) << probe.result.dump();
  EXPECT_EQ(probe.result.value("main_script_ran", false), true) << probe.result.dump();
  EXPECT_EQ(probe.result.value("input_options", 0), 3)
      << probe.result.dump();  // "System default" + 2
  EXPECT_EQ(probe.result.value("unlisted_inline_ran", true), false) << probe.result.dump();
}

}  // namespace
}  // namespace tavio::app::context
