/*
 * Builds the state that the copies of one client share and passes their transfers to its engine.
 * create() starts libcurl, settles the CA file, then makes the share handle before the engine that
 * is given it; the destructor takes them down in reverse. Submitting, cancelling and resuming rely
 * on the engine's own lock, so the one here guards only the hosts already warned about.
 */
#include "net/client_core.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "net/curl_engine.h"
#include "net/curl_transfer.h"

namespace tavio::net::detail {

namespace {

std::expected<void, HttpError> init_curl_once() {
  // Run once, even with several threads here; a failure is kept, so every later create() fails
  // too.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return std::unexpected(
        HttpError(HttpErrorKind::other,
                  fmt::format("HTTP library failed to start: {}", curl_easy_strerror(code))));
  }
  return {};
}

}  // namespace

ClientCore::ClientCore(ClientOptions options) : options_(std::move(options)) {}

std::expected<std::shared_ptr<ClientCore>, HttpError> ClientCore::create(ClientOptions options) {
  if (auto ok = init_curl_once(); !ok) return std::unexpected(ok.error());
  if (!options.ca_file) {
    // An empty variable counts as unset.
    if (const char* ca = std::getenv("TAVIO_API_CA_FILE"); ca != nullptr && *ca != '\0') {
      options.ca_file = ca;
    }
  }
  if (options.ca_file) {
    // Opened only to prove it readable, so a bad path fails here and not at the first request.
    std::FILE* f = std::fopen(options.ca_file->c_str(), "rb");
    if (!f) {
      return std::unexpected(
          HttpError(HttpErrorKind::tls,
                    fmt::format("CA file cannot be read ({}): {}",
                                options.ca_file->filename().string(), std::strerror(errno))));
    }
    std::fclose(f);
  }
  std::shared_ptr<ClientCore> core(new ClientCore(std::move(options)));
  core->share_ = curl_share_init();
  // Without a share handle the engine still runs, its transfers just attach to none.
  if (core->share_) {
    curl_share_setopt(core->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(core->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  core->engine_ =
      Engine::create({.share = core->share_, .max_connects = core->options_.connection_cache_size});
  if (!core->engine_) {
    return std::unexpected(
        HttpError(HttpErrorKind::other, "cannot create an HTTP connection pool"));
  }
  return core;
}

ClientCore::~ClientCore() {
  // Queued waits hold references to the engine, so dropping ours might not end it; closing also
  // detaches every transfer from the share before its cleanup.
  if (engine_) engine_->close("the client was shut down");
  engine_.reset();
  if (share_) curl_share_cleanup(share_);
}

void ClientCore::submit(std::shared_ptr<Transfer> transfer,
                        const boost::asio::any_io_executor& executor) {
  engine_->submit(std::move(transfer), executor);
}

void ClientCore::cancel(const std::shared_ptr<Transfer>& transfer) { engine_->cancel(transfer); }

void ClientCore::resume(const std::shared_ptr<Transfer>& transfer) { engine_->resume(transfer); }

std::size_t ClientCore::active() const { return engine_->active(); }

void ClientCore::note_unverified_host(const std::string& host) {
  {
    std::lock_guard lock(hosts_mu_);
    // A host already in the set returns here, so its second connection logs nothing.
    if (!unverified_hosts_.insert(host).second) return;
  }
  TAVIO_WARN("net::http",
             "[http] certificate verification is off for this client: connections to {} are "
             "not checked",
             host);
}

}  // namespace tavio::net::detail
