#pragma once
// Dictation's own process-wide services, each built the first time anyone asks for it and
// kept until the process ends: the run time "dictation-rt" (two workers) and the one HTTP
// client every transcription request shares (so connections are reused from chunk to chunk).
// A failed build is kept as its error text and never retried.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dictation/once_slot.h"
#include "net/http_client.h"
#include "runtime/runtime.h"

namespace tavio::app::dictation {

struct DictationServicesOptions {
  // Every transcription request ends after this long in total, body included.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(30);
  // Trust exactly these certificates instead of the system's store (a test's own CA).
  std::optional<std::filesystem::path> ca_file;
  // Builds the run time; unset: two real-time workers named "dictation-rt".
  std::function<std::expected<std::unique_ptr<runtime::Runtime>, std::string>()> make_runtime;
};

class DictationServices {
 public:
  explicit DictationServices(DictationServicesOptions options = {});
  ~DictationServices();
  DictationServices(const DictationServices&) = delete;
  DictationServices& operator=(const DictationServices&) = delete;

  // get_dictation_runtime: the run time, or the text of the error that prevented it.
  std::expected<runtime::Runtime*, std::string> runtime();
  // get_shared_http_client: a copy of the shared client handle, or the stored error text.
  std::expected<net::HttpClient, std::string> http_client();

  // The options the shared client is built with (30 s in total, 2 idle connections per host).
  static net::ClientOptions client_options(const DictationServicesOptions& options);

 private:
  DictationServicesOptions options_;
  OnceSlot<std::unique_ptr<runtime::Runtime>> runtime_;
  OnceSlot<net::HttpClient> http_;
};

}  // namespace tavio::app::dictation
