#include "net/client_core.h"

#include <cstdlib>

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "net/curl_transfer.h"

namespace tavio::net::detail {

namespace {

std::expected<void, HttpError> init_curl_once() {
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
    if (const char* ca = std::getenv("TAVIO_API_CA_FILE"); ca != nullptr && *ca != '\0') {
      options.ca_file = ca;
    }
  }
  if (options.ca_file) {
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
  core->multi_ = curl_multi_init();
  if (!core->multi_) {
    return std::unexpected(
        HttpError(HttpErrorKind::other, "cannot create an HTTP connection pool"));
  }
  core->share_ = curl_share_init();
  if (core->share_) {
    curl_share_setopt(core->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(core->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  if (core->options_.connection_cache_size) {
    curl_multi_setopt(core->multi_, CURLMOPT_MAXCONNECTS,
                      static_cast<long>(*core->options_.connection_cache_size));
  }
  try {
    core->thread_ = std::thread([raw = core.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(
        HttpError(HttpErrorKind::other, fmt::format("cannot start the HTTP thread: {}", e.what())));
  }
  return core;
}

ClientCore::~ClientCore() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  if (thread_.joinable()) {
    curl_multi_wakeup(multi_);
    thread_.join();
  }
  if (multi_) curl_multi_cleanup(multi_);
  if (share_) curl_share_cleanup(share_);
}

void ClientCore::submit(std::shared_ptr<Transfer> transfer) {
  post(Op::submit, std::move(transfer));
}

void ClientCore::cancel(std::shared_ptr<Transfer> transfer) {
  post(Op::cancel, std::move(transfer));
}

void ClientCore::resume(std::shared_ptr<Transfer> transfer) {
  post(Op::resume, std::move(transfer));
}

void ClientCore::post(Op op, std::shared_ptr<Transfer> transfer) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(Command{op, std::move(transfer)});
  }
  curl_multi_wakeup(multi_);
}

void ClientCore::note_unverified_host(const std::string& host) {
  {
    std::lock_guard lock(hosts_mu_);
    if (!unverified_hosts_.insert(host).second) return;
  }
  TAVIO_WARN("net::http",
             "[http] certificate verification is off for this client: connections to {} are "
             "not checked",
             host);
}

void ClientCore::run() {
  // A peer closing a connection while we write must give an error, not kill the process;
  // with signals off, libcurl leaves that to us. The mask is this thread's alone.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);

  std::vector<Command> commands;
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      commands.swap(queue_);
    }
    for (auto& c : commands) handle(c);
    commands.clear();

    int running = 0;
    curl_multi_perform(multi_, &running);
    complete_finished();
    expire_deadlines();
    curl_multi_poll(multi_, nullptr, 0, wait_ms(), nullptr);
  }
  // Shutting down: whatever is still running ends as cancelled.
  std::vector<std::shared_ptr<Transfer>> left;
  for (auto& [easy, t] : active_) left.push_back(t);
  for (auto& t : left) {
    remove(t->easy());
    t->finish(HttpError(
        HttpErrorKind::cancelled,
        fmt::format("request cancelled ({}): the client was shut down", t->description())));
  }
  std::lock_guard lock(mu_);
  queue_.clear();
}

void ClientCore::handle(Command& c) {
  CURL* easy = c.transfer->easy();
  const bool is_active = easy && active_.contains(easy);
  switch (c.op) {
    case Op::submit: {
      c.transfer->start(Clock::now());
      if (share_) curl_easy_setopt(easy, CURLOPT_SHARE, share_);
      CURLMcode rc = curl_multi_add_handle(multi_, easy);
      if (rc != CURLM_OK) {
        if (share_) curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
        c.transfer->finish(HttpError(
            HttpErrorKind::other, fmt::format("request failed ({}): {}", c.transfer->description(),
                                              curl_multi_strerror(rc))));
        return;
      }
      active_.emplace(easy, c.transfer);
      active_count_.store(active_.size());
      return;
    }
    case Op::cancel:
      if (!is_active) return;
      remove(easy);
      c.transfer->finish(
          HttpError(HttpErrorKind::cancelled,
                    fmt::format("request cancelled ({})", c.transfer->description())));
      return;
    case Op::resume:
      if (!is_active) return;
      c.transfer->resumed(Clock::now());
      curl_easy_pause(easy, CURLPAUSE_CONT);
      return;
  }
}

void ClientCore::remove(CURL* easy) {
  curl_multi_remove_handle(multi_, easy);
  // Detached here, on this thread: the handle may be cleaned up elsewhere, after this client.
  if (share_) curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
  active_.erase(easy);
  active_count_.store(active_.size());
}

void ClientCore::complete_finished() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode code = msg->data.result;
    auto it = active_.find(easy);
    if (it == active_.end()) continue;
    std::shared_ptr<Transfer> t = it->second;
    remove(easy);
    t->finish(code);
  }
}

void ClientCore::expire_deadlines() {
  auto now = Clock::now();
  std::vector<std::pair<std::shared_ptr<Transfer>, HttpError>> expired;
  for (auto& [easy, t] : active_) {
    if (auto error = t->expired(now)) expired.emplace_back(t, std::move(*error));
  }
  for (auto& [t, error] : expired) {
    remove(t->easy());
    t->finish(std::move(error));
  }
}

int ClientCore::wait_ms() const {
  constexpr int kMaxWaitMs = 1000;
  std::optional<Clock::time_point> next;
  for (const auto& [easy, t] : active_) {
    auto d = t->next_deadline();
    if (d && (!next || *d < *next)) next = d;
  }
  if (!next) return kMaxWaitMs;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, kMaxWaitMs));
}

}  // namespace tavio::net::detail
