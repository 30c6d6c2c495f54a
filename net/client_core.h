#pragma once
// Internal: what every copy of one HttpClient shares: its options, one libcurl multi handle
// (the connection pool) and the thread that drives all of its transfers. Other threads talk
// to that thread only through submit/cancel/resume, which queue a command and wake it.

#include <curl/curl.h>

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/http_client.h"

namespace tavio::net::detail {

class Transfer;

class ClientCore {
 public:
  static std::expected<std::shared_ptr<ClientCore>, HttpError> create(ClientOptions options);
  // Stops the thread; transfers still running end as cancelled.
  ~ClientCore();
  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;

  const ClientOptions& options() const { return options_; }

  void submit(std::shared_ptr<Transfer> transfer);
  // Ends the transfer with `cancelled` unless it has already ended.
  void cancel(std::shared_ptr<Transfer> transfer);
  // The reader of a paused streamed body has caught up.
  void resume(std::shared_ptr<Transfer> transfer);

  std::size_t active() const { return active_count_.load(); }

  // Logs, once per host, that this client connects to it without checking certificates.
  void note_unverified_host(const std::string& host);

 private:
  enum class Op { submit, cancel, resume };
  struct Command {
    Op op;
    std::shared_ptr<Transfer> transfer;
  };

  explicit ClientCore(ClientOptions options);
  void post(Op op, std::shared_ptr<Transfer> transfer);
  void run();
  void handle(Command& command);
  void complete_finished();
  void expire_deadlines();
  int wait_ms() const;
  void remove(CURL* easy);

  const ClientOptions options_;
  CURLM* multi_ = nullptr;
  // TLS sessions and name lookups shared by this client's transfers, so a new connection to a
  // host resumes the TLS session of an earlier one. Used by the transfer thread only: a
  // transfer is attached on submit and detached when it leaves the pool.
  CURLSH* share_ = nullptr;
  std::thread thread_;

  std::mutex mu_;
  std::vector<Command> queue_;
  bool stopping_ = false;

  // Transfer thread only.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  std::atomic<std::size_t> active_count_{0};

  std::mutex hosts_mu_;
  std::set<std::string> unverified_hosts_;
};

}  // namespace tavio::net::detail
