#pragma once
// Internal: one libcurl multi handle (one client's connection pool) driven on the Asio execution
// contexts of the coroutines that await its transfers: its sockets wait in those contexts'
// reactors and libcurl runs on their own threads, so a request goes out from the thread that
// submits it and the answer resumes the awaiting coroutine without crossing to another thread.
// A socket waits in the reactors of the contexts whose transfers use it, and only there: a busy
// context is not woken by another context's traffic, and a request never waits for another
// context's blocked or stopped threads. libcurl names the transfer a socket serves as it hands
// the socket over (a kept connection passes to whichever transfer takes it next, of any
// context), so the socket moves with it. Every context with a transfer in flight keeps libcurl's
// time-out, which is the multi handle's and no one transfer's, and its own transfers' deadlines
// on timers of its own; a thread that runs libcurl also takes up the other sockets' readiness it
// finds on the way (an answer driven elsewhere is posted over). When a context shuts down, the
// transfers started from it end as cancelled and the others go on.
// Any thread may call in; one lock keeps the multi handle (and every transfer's callbacks) to
// one thread at a time. Completions are always posted, never run under that lock.
// A context waits in its reactor only while it has transfers of its own, so an io_context's
// run() still returns once its work is done. A kept connection's socket stays registered at the
// site whose transfer last used it until the handlers queued behind that transfer's completion
// have run: the next request of the same coroutine then finds it in place instead of
// registering it anew. libcurl tells the engine of every connection socket it opens and closes,
// so no watch outlives its socket to stand for a new one that gets the same number. A transfer
// paused while its reader catches up keeps its socket registered, waiting for nothing, until it
// resumes.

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
#include <unordered_set>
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
  // lets go of the contexts' objects. Later submissions end the same way.
  void close(const std::string& why);
  std::size_t active() const { return active_count_.load(); }

 private:
  // One socket's wait in one context's reactor.
  struct Watch {
    explicit Watch(std::uint64_t watch_id) : id(watch_id) {}
    std::uint64_t id;
    std::optional<boost::asio::posix::stream_descriptor> descriptor;
    bool read_armed = false;
    bool write_armed = false;
    std::uint64_t read_seq = 0;
    std::uint64_t write_seq = 0;
  };
  // A timer waiting for the earliest time asked of it since it last fired. Its handler gets the
  // sequence number it was armed with: an older one is stale.
  struct Alarm {
    explicit Alarm(const boost::asio::any_io_executor& executor) : timer(executor) {}
    template <typename OnFire>
    void arm(Clock::time_point at, OnFire on_fire) {
      if (armed_at && *armed_at <= at) return;
      armed_at = at;
      timer.expires_at(at);
      timer.async_wait([on_fire = std::move(on_fire), armed = ++seq](
                           const boost::system::error_code& ec) mutable { on_fire(armed, ec); });
    }
    void cancel() {
      if (!armed_at) return;
      armed_at.reset();
      ++seq;
      timer.cancel();
    }
    boost::asio::steady_timer timer;
    std::optional<Clock::time_point> armed_at;
    std::uint64_t seq = 0;
  };
  // What one execution context holds for this engine, from its first transfer until it shuts
  // down (or the engine closes).
  struct Site {
    Site(std::uint64_t site_id, const boost::asio::execution_context* of,
         const boost::asio::any_io_executor& ex);
    std::uint64_t id;
    const boost::asio::execution_context* context;
    // It may be a strand, which must not outlive its context.
    boost::asio::any_io_executor executor;
    std::size_t transfers = 0;
    // It keeps sockets no transfer of its own wants: a sweep is due, or queued in its context.
    bool sweep_due = false;
    bool sweep_queued = false;
    // The sockets its transfers use.
    std::unordered_map<curl_socket_t, Watch> watches;
    // libcurl's own time-out, armed at every site with transfers.
    Alarm curl_alarm;
    // The earliest total or read-idle deadline of this site's own transfers.
    Alarm deadline_alarm;
  };
  struct Active {
    std::shared_ptr<Transfer> transfer;
    Site* site;
  };
  // What libcurl said of one socket.
  struct Socket {
    // CURL_POLL_IN / CURL_POLL_OUT bits; none while it is kept for a paused transfer.
    int wants = 0;
    // The transfers libcurl named for it (more than one where a connection multiplexes).
    std::vector<CURL*> users;
  };
  class Registry;

  explicit Engine(Settings settings);
  // The site of `executor`'s context, made (and told of the context's shutdown) on first use;
  // null when that context has shut down.
  Site* site_for(const boost::asio::any_io_executor& executor);
  Site* find_site(std::uint64_t id);
  void stop_watching(Site& site);
  // Makes the socket wait at the sites that should watch it, and nowhere else.
  void place(curl_socket_t fd, bool keep_idle = true);
  void place_at(Site& site, curl_socket_t fd, bool keep_idle);
  // Every socket `site` watches, placed again (placing may drop the site's watch of it).
  void place_watched_at(Site& site, bool keep_idle);
  void place_all();
  bool belongs_at(const Site& site, const Socket& socket) const;
  void watch(Site& site, curl_socket_t fd);
  void unwatch(Watch& watch);
  void context_gone(const boost::asio::execution_context* context);

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketp);
  static int on_connection_opened(void* self, curl_socket_t fd, curlsocktype purpose);
  static int on_connection_closing(void* self, curl_socket_t fd);
  // Whether the site may keep its watch of `fd` for a while though no transfer of its own wants
  // it: a connection libcurl may hand the site's next transfer, taken by no other site's.
  bool may_keep(Site& site, curl_socket_t fd);
  void queue_sweeps();
  void sweep(std::uint64_t site_id);
  void drop_watches(curl_socket_t fd);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  void socket_changed(CURL* easy, curl_socket_t fd, int what);
  // Whether a transfer libcurl named for the socket is paused for its reader.
  bool serves_a_pause(const Socket& socket) const;
  void timer_changed(long timeout_ms);

  void on_ready(std::uint64_t site_id, curl_socket_t fd, std::uint64_t watch_id, bool read,
                std::uint64_t seq, const boost::system::error_code& ec);
  void on_curl_timer(std::uint64_t site_id, std::uint64_t seq, const boost::system::error_code& ec);
  void on_deadline(std::uint64_t site_id, std::uint64_t seq, const boost::system::error_code& ec);

  // With the lock held, after any call into libcurl: runs what libcurl asked to run now,
  // delivers finished transfers, re-arms the waits of the sites with transfers and lets the
  // others rest. `here`: the site whose thread calls, where left-over work is posted.
  void settle(Site* here);
  void socket_action(curl_socket_t fd, int mask);
  void complete_finished();
  void expire_deadlines();
  void arm_watches(Site& site);
  void arm_timers(Site& site, std::optional<Clock::time_point> next_deadline);
  void rest(Site& site);
  void remove(CURL* easy);
  void close_locked(const std::string& why, std::vector<std::shared_ptr<Transfer>>& ended);

  Settings settings_;

  mutable std::mutex mu_;
  CURLM* multi_ = nullptr;
  bool open_ = true;
  std::vector<std::unique_ptr<Site>> sites_;
  std::uint64_t next_site_id_ = 1;
  std::unordered_map<curl_socket_t, Socket> sockets_;
  // The connection sockets libcurl has opened and not yet closed.
  std::unordered_set<curl_socket_t> connections_;
  std::uint64_t next_watch_id_ = 1;
  std::unordered_map<CURL*, Active> active_;
  std::atomic<std::size_t> active_count_{0};

  // libcurl's own time-out: when it wants to be called next (0: as soon as possible).
  std::optional<Clock::time_point> curl_due_;
  bool run_timeouts_now_ = false;
};

}  // namespace tavio::net::detail
