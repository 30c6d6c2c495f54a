#include "app/dictation/dictation_services.h"

#include "base/log.h"

namespace tavio::app::dictation {
namespace {
constexpr std::string_view kDictationServicesTarget = "app::dictation";
}  // namespace

DictationServices::DictationServices(DictationServicesOptions options)
    : options_(std::move(options)) {}

DictationServices::~DictationServices() = default;

std::expected<runtime::Runtime*, std::string> DictationServices::runtime() {
  const auto& slot =
      runtime_.get([this]() -> std::expected<std::unique_ptr<runtime::Runtime>, std::string> {
        TAVIO_INFO(kDictationServicesTarget, "[Dictation] [DictationManager] Initializing shared dictation runtime");
        if (options_.make_runtime) return options_.make_runtime();
        return runtime::Runtime::create(
            runtime::Runtime::Options{.worker_threads = 2, .thread_name = "dictation-rt"});
      });
  if (!slot) return std::unexpected(slot.error());
  return slot->get();
}

net::ClientOptions DictationServices::client_options(const DictationServicesOptions& options) {
  net::ClientOptions client;
  client.ca_file = options.ca_file;
  client.total_timeout = options.request_timeout;
  // At most two idle connections per host; one host is ever talked to.
  client.connection_cache_size = 2;
  return client;
}

std::expected<net::HttpClient, std::string> DictationServices::http_client() {
  const auto& slot = http_.get([this]() -> std::expected<net::HttpClient, std::string> {
    TAVIO_INFO(kDictationServicesTarget, "[Dictation] [DictationManager] Initializing shared HTTP client");
    auto client = net::HttpClient::create(client_options(options_));
    if (!client) return std::unexpected(client.error().message());
    return std::move(*client);
  });
  if (!slot) return std::unexpected(slot.error());
  return *slot;
}

}  // namespace tavio::app::dictation
