#pragma once
// Internal: what every copy of one HttpClient shares: its options, the TLS sessions and name
// lookups of its transfers, and the engine that runs them (its connection pool) on the
// execution context of the coroutines that await them.

#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "net/http_client.h"

namespace tavio::net::detail {

class Engine;
class Transfer;

class ClientCore {
 public:
  static std::expected<std::shared_ptr<ClientCore>, HttpError> create(ClientOptions options);
  // Transfers still running end as cancelled.
  ~ClientCore();
  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;

  const ClientOptions& options() const { return options_; }

  // Starts the transfer for a coroutine of `executor`'s execution context.
  void submit(std::shared_ptr<Transfer> transfer, const boost::asio::any_io_executor& executor);
  // Ends the transfer with `cancelled` unless it has already ended.
  void cancel(const std::shared_ptr<Transfer>& transfer);
  // The reader of a paused streamed body has caught up.
  void resume(const std::shared_ptr<Transfer>& transfer);

  std::size_t active() const;

  // Logs, once per host, that this client connects to it without checking certificates.
  void note_unverified_host(const std::string& host);

 private:
  explicit ClientCore(ClientOptions options);

  const ClientOptions options_;
  // Used under the engine's lock only: a transfer is attached on submit and detached when it
  // leaves the pool.
  CURLSH* share_ = nullptr;
  std::shared_ptr<Engine> engine_;

  std::mutex hosts_mu_;
  std::set<std::string> unverified_hosts_;
};

}  // namespace tavio::net::detail
