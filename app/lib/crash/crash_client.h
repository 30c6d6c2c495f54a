#pragma once
// The crash-report client: keeps the last breadcrumbs, turns captured events into reports
// (release, breadcrumbs, integration tag) and sends them from its own worker thread. Every
// report is scrubbed (tokens, URL queries, paths outside the product folders) before it
// leaves the process.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/lib/crash/dsn.h"
#include "base/log.h"
#include "shell/plugins/crash_report.h"

namespace tavio::app::crash {

struct ClientOptions {
  Dsn dsn;
  std::string release = "app@2.2.0";
  double sample_rate = 1.0;
  std::size_t max_breadcrumbs = 100;
  std::optional<std::filesystem::path> ca_file;        // trust only this CA (tests)
  std::vector<std::filesystem::path> product_folders;  // paths inside these are kept
  std::chrono::milliseconds send_timeout{10'000};
};

// The options for `dsn_text` with the environment's test settings (TAVIO_CRASH_CA_FILE).
std::expected<ClientOptions, std::string> client_options_for(std::string_view dsn_text);

// The before-send hook: tag "integration" = "genie" or "gdt" when a frame module of an
// exception or the logger starts with that prefix ("genie::" wins). Never drops the event.
void tag_integration_events(nlohmann::json& event);

// "fatal", "error", "warning", "info", "debug" as reports name levels.
std::string_view report_level(log::Level level);

class CrashClient final : public shell::CrashReportClient {
 public:
  explicit CrashClient(ClientOptions options);
  ~CrashClient() override;
  CrashClient(const CrashClient&) = delete;
  CrashClient& operator=(const CrashClient&) = delete;

  void add_breadcrumb(const nlohmann::json& breadcrumb) override;
  // A ready-made document from the pages: scrubbed and sent as it is.
  void send_envelope(const nlohmann::json& envelope) override;
  void capture_event(const nlohmann::json& event) override;
  void capture_message(log::Level level, std::string_view logger, std::string_view message);

  // The event as it would be sent: defaults, breadcrumbs, tag, scrubbing.
  nlohmann::json prepare_event(nlohmann::json event) const;
  // Waits until everything queued has been sent (or failed); false when `limit` passed.
  bool flush(std::chrono::milliseconds limit);
  const ClientOptions& options() const { return options_; }

 private:
  void enqueue(nlohmann::json document);
  void work();

  ClientOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<nlohmann::json> breadcrumbs_;
  std::deque<nlohmann::json> queue_;
  bool sending_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

// Fills in an event's id and time stamp when they are missing.
void complete_event_identity(nlohmann::json& event);

}  // namespace tavio::app::crash
