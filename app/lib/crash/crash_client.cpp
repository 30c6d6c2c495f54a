/*
 * Captured events are completed and scrubbed on the caller's thread, put on a queue, and posted
 * one after another by a worker thread that the constructor starts. One mutex guards the
 * breadcrumbs, the queue and the two flags: wake_ tells the worker about work or shutdown, idle_
 * tells flush that the queue has run dry. The queue lives in memory only, so a failed post loses
 * its document. The free functions work on plain JSON and need no client.
 */
#include "app/lib/crash/crash_client.h"

#include <openssl/rand.h>

#include <cstdlib>

#include "app/lib/crash/scrub.h"
#include "app/lib/crash/transport.h"
#include "base/hex_digit.h"

namespace tavio::app::crash {
namespace {

bool starts_with(const nlohmann::json& value, std::string_view prefix) {
  return value.is_string() && value.get_ref<const std::string&>().starts_with(prefix);
}

bool mentions(const nlohmann::json& event, std::string_view prefix) {
  if (starts_with(event.value("logger", nlohmann::json()), prefix)) return true;
  auto values = event.find("exception");
  if (values == event.end()) return false;
  const nlohmann::json* list = &*values;
  // Both shapes are accepted: an object with a "values" array and a bare array of exceptions.
  if (list->is_object() && list->contains("values")) list = &(*list)["values"];
  if (!list->is_array()) return false;
  for (const auto& exception : *list) {
    if (!exception.is_object()) continue;
    auto trace = exception.find("stacktrace");
    if (trace == exception.end() || !trace->is_object()) continue;
    auto frames = trace->find("frames");
    if (frames == trace->end() || !frames->is_array()) continue;
    for (const auto& frame : *frames) {
      if (frame.is_object() && starts_with(frame.value("module", nlohmann::json()), prefix)) {
        return true;
      }
    }
  }
  return false;
}

double unix_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::expected<ClientOptions, std::string> client_options_for(std::string_view dsn_text) {
  auto dsn = Dsn::parse(dsn_text);
  if (!dsn) return std::unexpected(dsn.error());
  ClientOptions options;
  options.dsn = std::move(*dsn);
  if (const char* ca = std::getenv("TAVIO_CRASH_CA_FILE"); ca != nullptr && *ca != '\0') {
    options.ca_file = ca;
  }
  return options;
}

void tag_integration_events(nlohmann::json& event) {
  if (!event.is_object()) return;
  const char* tag = nullptr;
  if (mentions(event, "genie::")) {
    tag = "genie";
  } else if (mentions(event, "gdt::")) {
    tag = "gdt";
  }
  if (tag == nullptr) return;
  // Indexing into a string or a number would throw, so tags that are not an object are replaced;
  // an object keeps its other entries.
  if (!event.contains("tags") || !event["tags"].is_object()) event["tags"] = nlohmann::json::object();
  event["tags"]["integration"] = tag;
}

std::string_view report_level(log::Level level) {
  switch (level) {
    case log::Level::error: return "error";
    case log::Level::warn: return "warning";
    case log::Level::info: return "info";
    default: return "debug";
  }
}

// Needs an object. Values already present stay, so a second call changes nothing; a new id is 16
// random bytes written as 32 hex digits.
void complete_event_identity(nlohmann::json& event) {
  if (!event.contains("event_id")) {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    event["event_id"] = lower_hex(bytes);
  }
  if (!event.contains("timestamp")) event["timestamp"] = unix_seconds();
}

// The worker may run before this constructor returns. worker_ is declared last in the class, so
// the mutex, queue and flags it uses exist by then.
CrashClient::CrashClient(ClientOptions options)
    : options_(std::move(options)), worker_([this] { work(); }) {}

// work() leaves its loop only with an empty queue, so destruction first posts whatever is still
// waiting and can take one post per document.
CrashClient::~CrashClient() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void CrashClient::add_breadcrumb(const nlohmann::json& breadcrumb) {
  nlohmann::json crumb = breadcrumb.is_object() ? breadcrumb : nlohmann::json{{"message", breadcrumb}};
  if (!crumb.contains("timestamp")) crumb["timestamp"] = unix_seconds();
  std::lock_guard lock(mutex_);
  breadcrumbs_.push_back(std::move(crumb));
  while (breadcrumbs_.size() > options_.max_breadcrumbs) breadcrumbs_.pop_front();
}

// Breadcrumbs are stored unscrubbed and replace any the event brought along, so scrub_json has to
// run after they are merged.
nlohmann::json CrashClient::prepare_event(nlohmann::json event) const {
  if (!event.is_object()) event = nlohmann::json{{"message", event}};
  complete_event_identity(event);
  if (!event.contains("release")) event["release"] = options_.release;
  if (!event.contains("platform")) event["platform"] = "native";
  {
    std::lock_guard lock(mutex_);
    nlohmann::json crumbs = nlohmann::json::array();
    for (const auto& c : breadcrumbs_) crumbs.push_back(c);
    event["breadcrumbs"] = std::move(crumbs);
  }
  tag_integration_events(event);
  scrub_json(event, options_.product_folders);
  return event;
}

void CrashClient::capture_event(const nlohmann::json& event) {
  // Every event is sent (sample rate 1); a lower rate drops some at random.
  if (options_.sample_rate < 1.0) {
    unsigned char b = 0;
    RAND_bytes(&b, 1);
    // The quotient runs from 0 to just under 1: at a rate of 0.5 the bytes 0 to 127 are sent and
    // 128 to 255 dropped, and a rate of 0 drops them all.
    if (b / 256.0 >= options_.sample_rate) return;
  }
  enqueue(prepare_event(event));
}

// Sampling, defaults and breadcrumbs do not apply to envelopes.
void CrashClient::send_envelope(const nlohmann::json& envelope) {
  auto copy = envelope;
  scrub_json(copy, options_.product_folders);
  enqueue(std::move(copy));
}

void CrashClient::capture_message(log::Level level, std::string_view logger,
                                  std::string_view message) {
  capture_event({{"level", report_level(level)}, {"logger", logger}, {"message", message}});
}

void CrashClient::enqueue(nlohmann::json document) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(document));
  }
  wake_.notify_one();
}

bool CrashClient::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: the document being posted has already left it, and sending_
  // stands for that one.
  return idle_.wait_for(lock, limit, [this] { return queue_.empty() && !sending_; });
}

void CrashClient::work() {
  PostTarget target{options_.dsn.events_url(), options_.dsn.public_key, options_.ca_file,
                    options_.send_timeout};
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) break;
    auto document = std::move(queue_.front());
    queue_.pop_front();
    // Set under the same lock as the pop, so flush cannot find the queue empty and miss this
    // document. The lock is then released so callers can queue more during the network wait.
    sending_ = true;
    lock.unlock();
    // A report that cannot be delivered is dropped: logging it would feed it back in here.
    (void)post_json(target, document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    lock.lock();
    sending_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  idle_.notify_all();
}

}  // namespace tavio::app::crash
