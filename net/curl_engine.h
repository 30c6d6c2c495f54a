#pragma once
// Internal: one libcurl multi handle (one client's connection pool) driven on an Asio execution
// context: its sockets wait in that context's reactor and libcurl runs on the context's own
// threads, so a request goes out from the thread that submits it and the answer resumes the
// awaiting coroutine without crossing to another thread.
// The engine works on one context at a time, its home: an idle engine moves to the context of
// the next request; a request from elsewhere while it is busy runs at home and its answer is
// posted over. When a context shuts down, the transfers started from it end as cancelled and
// the others move to a context still there.
// Any thread may call in; one lock keeps the multi handle (and every transfer's callbacks) to
// one thread at a time. Completions are always posted, never run under that lock.
// The engine waits in the reactor only while it has transfers, so an io_context's run() still
// returns once its work is done.

#include <curl/curl.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/curl_transfer.h"

namespace tavio::net::detail {

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  struct Settings {
    CURLSH* share = nullptr;
    std::optional<std::size_t> max_connects;
  };

  // Null when libcurl cannot make a multi handle.
  static std::shared_ptr<Engine> create(Settings settings);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Runs the transfer for a coroutine of `executor`'s context.
  void submit(std::shared_ptr<Transfer> transfer, const boost::asio::any_io_executor& executor);
  void cancel(const std::shared_ptr<Transfer>& transfer);
  void resume(const std::shared_ptr<Transfer>& transfer);
  // Ends every transfer with `cancelled` (`why` in its message), frees the multi handle and
  // lets go of the context's objects. Later submissions end the same way.
  void close(const std::string& why);
  std::size_t active() const { return active_count_.load(); }

 private:
  struct Watch {
    explicit Watch(std::uint64_t watch_id) : id(watch_id) {}
    std::uint64_t id;
    // At home only: unset while the engine has none.
    std::optional<boost::asio::posix::stream_descriptor> descriptor;
    int want = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
    bool read_armed = false;
    bool write_armed = false;
    std::uint64_t read_seq = 0;
    std::uint64_t write_seq = 0;
  };
  struct Active {
    std::shared_ptr<Transfer> transfer;
    const boost::asio::execution_context* from;
    boost::asio::any_io_executor from_executor;
  };
  class Registry;

  explicit Engine(Settings settings);
  // Moves the sockets' waits and the timers to `executor`'s context.
  void bind(const boost::asio::any_io_executor& executor);
  // Gives the watch a descriptor at home; false when the socket cannot be watched.
  bool attach(curl_socket_t fd, Watch& watch);
  void unbind();
  void context_gone(const boost::asio::execution_context* context);

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketp);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  void socket_changed(curl_socket_t fd, int what);
  void timer_changed(long timeout_ms);

  void on_ready(curl_socket_t fd, std::uint64_t id, bool read, std::uint64_t seq,
                const boost::system::error_code& ec);
  void on_curl_timer(std::uint64_t seq, const boost::system::error_code& ec);
  void on_deadline(std::uint64_t seq, const boost::system::error_code& ec);

  // With the lock held, after any call into libcurl: runs what libcurl asked to run now,
  // delivers finished transfers, re-arms the waits (or drops them all when nothing is left).
  void settle();
  void socket_action(curl_socket_t fd, int mask);
  void complete_finished();
  void expire_deadlines();
  void arm_watch(curl_socket_t fd, Watch& watch);
  void arm_timers();
  void go_idle();
  void remove(CURL* easy);
  void close_locked(const std::string& why, std::vector<std::shared_ptr<Transfer>>& ended);

  Settings settings_;

  mutable std::mutex mu_;
  CURLM* multi_ = nullptr;
  bool open_ = true;
  // Home: where the waits and timers live. Unset until the first request, and after home shut
  // down with nothing left to move.
  std::optional<boost::asio::any_io_executor> executor_;
  const boost::asio::execution_context* home_ = nullptr;
  // Contexts whose shutdown this engine hears of.
  std::vector<const boost::asio::execution_context*> registered_;
  std::unordered_map<curl_socket_t, std::unique_ptr<Watch>> watches_;
  std::uint64_t next_watch_id_ = 1;
  std::unordered_map<CURL*, Active> active_;
  std::atomic<std::size_t> active_count_{0};

  // libcurl's own time-out: when it wants to be called next (0: as soon as possible).
  std::optional<boost::asio::steady_timer> curl_timer_;
  std::optional<Clock::time_point> curl_due_;
  std::optional<Clock::time_point> curl_armed_at_;
  std::uint64_t curl_timer_seq_ = 0;
  bool run_timeouts_now_ = false;

  // The transfers' own total and read-idle deadlines.
  std::optional<boost::asio::steady_timer> deadline_timer_;
  std::optional<Clock::time_point> deadline_armed_at_;
  std::uint64_t deadline_seq_ = 0;
};

}  // namespace tavio::net::detail
