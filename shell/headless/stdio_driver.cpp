#include "shell/headless/stdio_driver.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>

#include "base/json_strict.h"
#include "base/log.h"
#include "shell/origin.h"
#include "shell/recovered_member.h"
#include "shell/window.h"
#include "shell/window_event.h"

namespace tavio::shell {
namespace {

using nlohmann::json;
using Line = nlohmann::ordered_json;

constexpr std::size_t kMaxLine = 64u << 20;
constexpr std::chrono::seconds kCloseDrainLimit{10};
// How long each call took from its line to its answer, at debug: the program's own time, which
// a driver on a busy machine cannot tell apart from its own round trip.
constexpr const char* kAnswerTimes = "shell::headless::answers";

template <typename Json>
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// An answer written in a fixed key order, as a line carries it: the text is pure ASCII, so
// only one with escapes reads differently once non-ASCII characters are written as UTF-8.
// The text is the core's own, valid JSON of any depth.
std::string as_written(const JsonText& answer) {
  const std::string& text = answer.text();
  if (text.find('\\') == std::string::npos) return text;
  auto value = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  return value.is_discarded() ? text : dump(value);
}

// The id a line that could not be read still names: a number or a text, unambiguous.
json recovered_id(std::string_view line) {
  auto id = recover_top_level_member(line, "id");
  if (id && (id->is_number() || id->is_string())) return std::move(*id);
  return json();
}

}  // namespace

class StdioDriver::Page final : public HeadlessPage {
 public:
  Page(const WindowConfig& config, int output_fd)
      : HeadlessPage(config.label, app_url(config.url)), out_(output_fd) {}

  void call(json id, std::string cmd, InvokeBody body) {
    std::uint64_t internal = next_call_id();
    {
      std::lock_guard lock(ids_mutex_);
      ids_.emplace(internal, Waiting{id, std::chrono::steady_clock::now()});
    }
    if (!post_call_unencoded(internal, std::move(cmd), std::move(body))) {
      std::lock_guard lock(ids_mutex_);
      ids_.erase(internal);
      write({{"id", id}, {"err", "the program is ending"}});
    }
  }

  // Keys in the order given here; answers keep the order they were written in.
  void write(const Line& line) { write_text(dump(line) + "\n"); }

  void write_text(std::string_view rest) {
    std::lock_guard lock(write_mutex_);
    while (!rest.empty() && out_ >= 0) {
      ssize_t n = ::write(out_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        out_ = -1;  // the reader went away; nothing more can be said
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Until every call sent so far is answered, or the driver stops.
  void wait_for_answers() {
    std::unique_lock lock(ids_mutex_);
    answered_.wait(lock, [&] { return ids_.empty() || stopping_; });
  }
  // The same, for at most `limit`; false when calls are still unanswered.
  bool wait_for_answers(std::chrono::milliseconds limit) {
    std::unique_lock lock(ids_mutex_);
    return answered_.wait_for(lock, limit, [&] { return ids_.empty() || stopping_; });
  }

  void stop() {
    std::lock_guard lock(ids_mutex_);
    stopping_ = true;
    answered_.notify_all();
  }

  void deliver(const std::string& message) override {
    // Events reach this page through observe_event (all of them); only answers are taken here.
    auto delivery = decode_page_delivery(message);
    if (delivery && std::holds_alternative<IpcReply>(*delivery))
      on_reply(std::get<IpcReply>(std::move(*delivery)));
  }

  // The line on_reply would write for the text of this answer, written from the answer itself.
  void deliver_reply(IpcReply reply) override {
    auto id = take_id(reply.id);
    if (!id) return;
    std::string line = "{\"id\":" + dump(*id);
    if (reply.body.is_bytes()) {
      line += reply.ok ? ",\"bytes\":\"" + base64_encode(reply.body.bytes()) + "\"}\n"
                       : ",\"err\":null}\n";
    } else {
      line += reply.ok ? ",\"ok\":" : ",\"err\":";
      line += reply.body.is_text() ? as_written(reply.body.text()) : dump(reply.body.json());
      line += "}\n";
    }
    write_text(line);
  }

  void observe_event(std::string_view event, const json& payload) override {
    write({{"event", event}, {"payload", payload}});
  }

 protected:
  void on_reply(IpcReply reply) override {
    auto id = take_id(reply.id);
    if (!id) return;
    if (reply.body.is_bytes()) {
      if (reply.ok) {
        write({{"id", *id}, {"bytes", base64_encode(reply.body.bytes())}});
      } else {
        write({{"id", *id}, {"err", nullptr}});
      }
    } else {
      write({{"id", *id}, {reply.ok ? "ok" : "err", std::move(reply.payload_in_order)}});
    }
  }

 private:
  // The caller's id of a call, which is then answered; none for a call not (or no longer)
  // waiting.
  std::optional<json> take_id(std::uint64_t internal) {
    std::lock_guard lock(ids_mutex_);
    auto it = ids_.find(internal);
    if (it == ids_.end()) return std::nullopt;
    json id = std::move(it->second.id);
    TAVIO_DEBUG(kAnswerTimes, "call {} answered in {} us", dump(id),
                std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - it->second.taken)
                    .count());
    ids_.erase(it);
    answered_.notify_all();
    return id;
  }

  std::mutex write_mutex_;
  int out_;
  std::mutex ids_mutex_;
  std::condition_variable answered_;
  bool stopping_ = false;
  struct Waiting {
    json id;
    std::chrono::steady_clock::time_point taken;
  };
  std::map<std::uint64_t, Waiting> ids_;
};

StdioDriver::StdioDriver(HeadlessBackend& backend, int input_fd, int output_fd)
    : backend_(backend), input_fd_(input_fd), framer_(kMaxLine), chunk_(65536) {
  backend.set_page_factory("main", [this, output_fd](const WindowConfig& config) {
    page_ = std::make_shared<Page>(config, output_fd);
    return page_;
  });
}

StdioDriver::~StdioDriver() {
  {
    // The backend may be gone already (the app owns it): its loop is told through this flag.
    std::lock_guard lock(alive_->mutex);
    alive_->alive = false;
  }
  if (page_) page_->stop();
  if (ender_.joinable()) ender_.join();
  if (closer_.joinable()) closer_.join();
}

void StdioDriver::start(const AppHandle& app) {
  if (started_) return;
  if (!page_) {
    TAVIO_ERROR("shell::headless", "no main window: standard input is not read");
    return;
  }
  // A close of the main window from the page (or a termination signal) waits, as the end of
  // input does, until the calls already sent are answered: their answers need the window.
  if (auto main = app.get_window("main")) {
    auto closing = closing_;
    auto page = page_;
    (void)main->on_window_event([this, app, closing, page](const WindowEvent& event) {
      auto* close = std::get_if<window_events::CloseRequested>(&event);
      if (!close || closing->exchange(true)) return;
      close->prevent();
      app.begin_leaving();
      closer_ = std::thread([app, page] {
        if (!page->wait_for_answers(kCloseDrainLimit))
          TAVIO_WARN("shell::headless", "closing with calls still unanswered");
        if (auto main = app.get_window("main")) (void)main->close();
      });
    });
  }
  started_ = true;
  // Read on the loop itself: a call reaches its command without a hand-over between threads.
  bool watched = backend_.watch_input(input_fd_, [this, app, alive = alive_] {
    std::lock_guard lock(alive->mutex);
    if (alive->alive) read_input(app);
  });
  if (!watched) TAVIO_ERROR("shell::headless", "standard input cannot be watched: it is not read");
}

void StdioDriver::handle_line(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto parsed = tavio::json::parse_strict(line);
  json id;
  auto fail = [&](const std::string& why) {
    page_->write({{"id", id}, {"err", "invalid request: " + why}});
  };
  if (!parsed) {
    id = recovered_id(line);
    return fail(parsed.error().to_string());
  }
  if (!parsed->is_object()) return fail("not a JSON object");
  auto& request = *parsed;
  if (request.contains("id") && (request["id"].is_number() || request["id"].is_string()))
    id = request["id"];
  if (id.is_null()) return fail("\"id\" must be a number or a text");
  if (!request.contains("cmd") || !request["cmd"].is_string())
    return fail("\"cmd\" must be a text");
  InvokeBody body;
  if (request.contains("bytes")) {
    auto bytes = request["bytes"].is_string()
                     ? base64_decode(request["bytes"].get<std::string>())
                     : std::expected<Bytes, std::string>(std::unexpected("not base64 text"));
    if (!bytes) return fail("\"bytes\": " + bytes.error());
    body.value = std::move(*bytes);
  } else if (request.contains("args")) {
    body.value = request["args"];
  }
  page_->call(id, request["cmd"].get<std::string>(), std::move(body));
}

void StdioDriver::take(const LineFramer::Line& line) {
  if (line.too_long) {
    page_->write({{"id", nullptr}, {"err", "invalid request: line too long"}});
  } else {
    handle_line(line.text);
  }
}

void StdioDriver::read_input(const AppHandle& app) {
  ssize_t n = ::read(input_fd_, chunk_.data(), chunk_.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n > 0) {
    for (const auto& line :
         framer_.feed(std::string_view(chunk_.data(), static_cast<std::size_t>(n))))
      take(line);
    return;
  }
  backend_.stop_watching_input();
  if (auto last = framer_.finish()) take(*last);
  ender_ = std::thread([this, app] { end_of_input(app); });
}

void StdioDriver::end_of_input(AppHandle app) {
  // End of input: the page is gone, as when its window is closed; the answers to what it
  // asked still come out first, and long commands are told to end so that they come.
  app.begin_leaving();
  page_->wait_for_answers();
  closing_->store(true);
  if (auto main = app.get_window("main")) {
    (void)main->close();
  } else {
    app.exit(0);
  }
}

}  // namespace tavio::shell
