#include "net/curl_engine.h"

#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

#include "base/log.h"

namespace tavio::net::detail {

namespace asio = boost::asio;

namespace {

// How often one call runs libcurl again for readiness it finds at once, before it leaves the
// rest to a posted continuation (so one busy stream cannot hold a thread for ever).
constexpr int kInlineRounds = 8;

// The io_context's own executor where the caller's is one of its executors or strands, so the
// engine's waits do not queue behind one task's strand.
template <unsigned Bits = 0>
std::optional<asio::any_io_executor> io_context_executor(const asio::any_io_executor& caller) {
  if constexpr (Bits > 7) {
    return std::nullopt;
  } else {
    using IoExecutor = asio::io_context::basic_executor_type<std::allocator<void>, Bits>;
    if (const auto* ex = caller.target<IoExecutor>()) return ex->context().get_executor();
    if (const auto* strand = caller.target<asio::strand<IoExecutor>>()) {
      return strand->get_inner_executor().context().get_executor();
    }
    return io_context_executor<Bits + 1>(caller);
  }
}

asio::any_io_executor engine_executor(const asio::any_io_executor& caller) {
  if (auto io = io_context_executor(caller)) return *io;
  return caller;
}

}  // namespace

// One per execution context: tells the engines that ran transfers for it when it shuts down,
// while the reactor their sockets and timers wait in is still there.
class Engine::Registry : public asio::execution_context::service {
 public:
  using key_type = Registry;
  inline static asio::execution_context::id id;

  explicit Registry(asio::execution_context& context)
      : asio::execution_context::service(context), context_(&context) {}

  bool add(const std::shared_ptr<Engine>& engine) {
    std::lock_guard lock(mu_);
    if (shut_down_) return false;
    std::erase_if(engines_, [](const std::weak_ptr<Engine>& e) { return e.expired(); });
    engines_.push_back(engine);
    return true;
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Engine>> engines;
    {
      std::lock_guard lock(mu_);
      shut_down_ = true;
      engines.swap(engines_);
    }
    for (auto& weak : engines) {
      if (auto engine = weak.lock()) engine->context_gone(context_);
    }
  }

  const asio::execution_context* context_;
  std::mutex mu_;
  bool shut_down_ = false;
  std::vector<std::weak_ptr<Engine>> engines_;
};

Engine::Engine(Settings settings) : settings_(settings) {
  multi_ = curl_multi_init();
  if (!multi_) return;
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  if (settings_.max_connects) {
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(*settings_.max_connects));
  }
}

std::shared_ptr<Engine> Engine::create(Settings settings) {
  std::shared_ptr<Engine> engine(new Engine(settings));
  if (!engine->multi_) return nullptr;
  return engine;
}

Engine::~Engine() {
  std::vector<std::shared_ptr<Transfer>> ended;
  std::lock_guard lock(mu_);
  close_locked("the client was shut down", ended);
}

void Engine::submit(std::shared_ptr<Transfer> transfer, const asio::any_io_executor& executor) {
  std::lock_guard lock(mu_);
  auto refuse = [&](std::string_view why) {
    transfer->finish(
        HttpError(HttpErrorKind::cancelled,
                  fmt::format("request cancelled ({}): {}", transfer->description(), why)));
  };
  if (!open_) return refuse("the client was shut down");
  const asio::any_io_executor from_executor = engine_executor(executor);
  const auto* from = &asio::query(from_executor, asio::execution::context);
  if (std::find(registered_.begin(), registered_.end(), from) == registered_.end()) {
    // Timers first: the reactor they use must come before the registry, so that it is still
    // there when the registry's shutdown tells this engine.
    { asio::steady_timer probe(from_executor); }
    if (!asio::use_service<Registry>(const_cast<asio::execution_context&>(*from))
             .add(shared_from_this())) {
      return refuse("its run time has shut down");
    }
    registered_.push_back(from);
  }
  if (active_.empty() && home_ != from) bind(from_executor);
  CURL* easy = transfer->easy();
  transfer->start(Clock::now());
  if (settings_.share) curl_easy_setopt(easy, CURLOPT_SHARE, settings_.share);
  CURLMcode rc = curl_multi_add_handle(multi_, easy);
  if (rc != CURLM_OK) {
    if (settings_.share) curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
    transfer->finish(HttpError(
        HttpErrorKind::other,
        fmt::format("request failed ({}): {}", transfer->description(), curl_multi_strerror(rc))));
    return;
  }
  active_.emplace(easy, Active{std::move(transfer), from, from_executor});
  active_count_.store(active_.size());
  // libcurl asked (through on_timer) to run at once: the request goes out from this thread.
  settle();
}

void Engine::cancel(const std::shared_ptr<Transfer>& transfer) {
  std::lock_guard lock(mu_);
  CURL* easy = transfer->easy();
  if (!open_ || !easy || !active_.contains(easy)) return;
  remove(easy);
  transfer->finish(HttpError(HttpErrorKind::cancelled,
                             fmt::format("request cancelled ({})", transfer->description())));
  settle();
}

void Engine::resume(const std::shared_ptr<Transfer>& transfer) {
  std::lock_guard lock(mu_);
  CURL* easy = transfer->easy();
  if (!open_ || !easy || !active_.contains(easy)) return;
  transfer->resumed(Clock::now());
  curl_easy_pause(easy, CURLPAUSE_CONT);
  settle();
}

void Engine::close(const std::string& why) {
  std::vector<std::shared_ptr<Transfer>> ended;
  {
    std::lock_guard lock(mu_);
    close_locked(why, ended);
  }
  // Released outside the lock: whatever they still own is the callers' business.
  ended.clear();
}

void Engine::close_locked(const std::string& why, std::vector<std::shared_ptr<Transfer>>& ended) {
  if (!multi_) return;
  open_ = false;
  for (auto& [easy, a] : active_) ended.push_back(a.transfer);
  for (auto& t : ended) {
    remove(t->easy());
    t->finish(HttpError(HttpErrorKind::cancelled,
                        fmt::format("request cancelled ({}): {}", t->description(), why)));
  }
  // The descriptors let go of their sockets (without closing them) before libcurl closes them.
  unbind();
  watches_.clear();
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
}

void Engine::context_gone(const asio::execution_context* context) {
  std::vector<std::shared_ptr<Transfer>> ended;
  {
    std::lock_guard lock(mu_);
    std::erase(registered_, context);
    if (!multi_) return;
    // Their coroutines are going with the context.
    for (auto& [easy, a] : active_) {
      if (a.from == context) ended.push_back(a.transfer);
    }
    for (auto& t : ended) {
      remove(t->easy());
      t->finish(HttpError(
          HttpErrorKind::cancelled,
          fmt::format("request cancelled ({}): its run time has shut down", t->description())));
    }
    if (home_ == context) {
      unbind();
      if (!active_.empty()) {
        bind(active_.begin()->second.from_executor);
        settle();
      }
    }
  }
  ended.clear();
}

// Drops every object of the home context; libcurl's wishes stay, to be armed at the next home.
void Engine::unbind() {
  for (auto& [fd, watch] : watches_) {
    if (watch->descriptor) {
      boost::system::error_code ignored;
      watch->descriptor->cancel(ignored);
      watch->descriptor->release();
      watch->descriptor.reset();
    }
    watch->read_armed = false;
    watch->write_armed = false;
  }
  curl_timer_.reset();
  deadline_timer_.reset();
  curl_armed_at_.reset();
  deadline_armed_at_.reset();
  ++curl_timer_seq_;
  ++deadline_seq_;
  // It may be a strand, which must not outlive its context.
  executor_.reset();
  home_ = nullptr;
}

void Engine::bind(const asio::any_io_executor& executor) {
  unbind();
  executor_ = executor;
  home_ = &asio::query(executor, asio::execution::context);
  curl_timer_.emplace(executor);
  deadline_timer_.emplace(executor);
  for (auto& [fd, watch] : watches_) {
    // A new id: waits queued at the old home are stale.
    watch->id = next_watch_id_++;
    attach(fd, *watch);
  }
}

bool Engine::attach(curl_socket_t fd, Watch& watch) {
  watch.descriptor.emplace(*executor_);
  boost::system::error_code ec;
  watch.descriptor->assign(fd, ec);
  if (!ec) return true;
  TAVIO_WARN("net::http", "[http] cannot watch a connection's socket: {}", ec.message());
  watch.descriptor.reset();
  return false;
}

int Engine::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
  static_cast<Engine*>(self)->socket_changed(fd, what);
  return 0;
}

int Engine::on_timer(CURLM*, long timeout_ms, void* self) {
  static_cast<Engine*>(self)->timer_changed(timeout_ms);
  return 0;
}

void Engine::socket_changed(curl_socket_t fd, int what) {
  auto it = watches_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (it == watches_.end()) return;
    if (auto& descriptor = it->second->descriptor) {
      boost::system::error_code ignored;
      descriptor->cancel(ignored);
      descriptor->release();
    }
    watches_.erase(it);
    return;
  }
  if (it == watches_.end()) {
    auto watch = std::make_unique<Watch>(next_watch_id_++);
    if (executor_ && !attach(fd, *watch)) return;
    it = watches_.emplace(fd, std::move(watch)).first;
  }
  // Armed in settle(), once libcurl has said all it will say in this call.
  it->second->want = what & (CURL_POLL_IN | CURL_POLL_OUT);
}

void Engine::timer_changed(long timeout_ms) {
  run_timeouts_now_ = timeout_ms == 0;
  if (timeout_ms > 0) {
    curl_due_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
  } else {
    curl_due_.reset();
  }
}

void Engine::socket_action(curl_socket_t fd, int mask) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, mask, &running);
}

void Engine::settle() {
  bool left_over = false;  // readiness left for a posted continuation
  for (int round = 0;; ++round) {
    if (run_timeouts_now_) {
      run_timeouts_now_ = false;
      socket_action(CURL_SOCKET_TIMEOUT, 0);
    }
    complete_finished();
    if (active_.empty()) break;
    // Readiness that came before a wait was queued leaves no edge for the reactor to report:
    // ask the sockets themselves, after arming, and act on what is ready already.
    std::vector<pollfd> fds;
    fds.reserve(watches_.size());
    for (auto& [fd, watch] : watches_) {
      arm_watch(fd, *watch);
      short events = 0;
      if (watch->want & CURL_POLL_IN) events |= POLLIN;
      if (watch->want & CURL_POLL_OUT) events |= POLLOUT;
      if (events) fds.push_back(pollfd{fd, events, 0});
    }
    bool acted = false;
    if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0) {
      for (const auto& p : fds) {
        const bool broken = (p.revents & (POLLHUP | POLLERR)) != 0;
        int mask = 0;
        if ((p.events & POLLIN) && ((p.revents & POLLIN) || broken)) mask |= CURL_CSELECT_IN;
        if ((p.events & POLLOUT) && ((p.revents & POLLOUT) || broken)) mask |= CURL_CSELECT_OUT;
        if (!mask) continue;
        if (p.revents & POLLERR) mask |= CURL_CSELECT_ERR;
        socket_action(p.fd, mask);
        acted = true;
      }
    }
    if (!acted && !run_timeouts_now_) break;
    if (round + 1 == kInlineRounds) {
      left_over = true;
      break;
    }
  }
  complete_finished();
  expire_deadlines();
  if (active_.empty()) {
    go_idle();
    return;
  }
  if (!executor_) return;
  for (auto& [fd, watch] : watches_) arm_watch(fd, *watch);
  arm_timers();
  if (left_over) {
    asio::post(*executor_, [self = shared_from_this()] {
      std::lock_guard lock(self->mu_);
      if (!self->open_) return;
      self->settle();
    });
  }
}

void Engine::arm_watch(curl_socket_t fd, Watch& watch) {
  if (!watch.descriptor) return;
  auto arm = [&](bool read) {
    bool& armed = read ? watch.read_armed : watch.write_armed;
    if (armed) return;
    armed = true;
    std::uint64_t seq = ++(read ? watch.read_seq : watch.write_seq);
    watch.descriptor->async_wait(
        read ? asio::posix::stream_descriptor::wait_read
             : asio::posix::stream_descriptor::wait_write,
        [self = shared_from_this(), fd, id = watch.id, read,
         seq](const boost::system::error_code& ec) { self->on_ready(fd, id, read, seq, ec); });
  };
  if (watch.want & CURL_POLL_IN) arm(true);
  if (watch.want & CURL_POLL_OUT) arm(false);
}

void Engine::on_ready(curl_socket_t fd, std::uint64_t id, bool read, std::uint64_t seq,
                      const boost::system::error_code& ec) {
  std::lock_guard lock(mu_);
  if (!open_) return;
  auto it = watches_.find(fd);
  if (it == watches_.end() || it->second->id != id) return;
  Watch& watch = *it->second;
  if (seq != (read ? watch.read_seq : watch.write_seq)) return;
  (read ? watch.read_armed : watch.write_armed) = false;
  if (ec == asio::error::operation_aborted) return;
  const int wanted = read ? CURL_POLL_IN : CURL_POLL_OUT;
  if (watch.want & wanted) {
    int mask = read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
    if (ec) mask |= CURL_CSELECT_ERR;
    socket_action(fd, mask);
  }
  settle();
}

void Engine::arm_timers() {
  if (curl_due_ && (!curl_armed_at_ || *curl_due_ < *curl_armed_at_)) {
    curl_armed_at_ = curl_due_;
    std::uint64_t seq = ++curl_timer_seq_;
    curl_timer_->expires_at(*curl_due_);
    curl_timer_->async_wait([self = shared_from_this(), seq](const boost::system::error_code& ec) {
      self->on_curl_timer(seq, ec);
    });
  }
  std::optional<Clock::time_point> next;
  for (const auto& [easy, a] : active_) {
    auto d = a.transfer->next_deadline();
    if (d && (!next || *d < *next)) next = d;
  }
  if (next && (!deadline_armed_at_ || *next < *deadline_armed_at_)) {
    deadline_armed_at_ = next;
    std::uint64_t seq = ++deadline_seq_;
    deadline_timer_->expires_at(*next);
    deadline_timer_->async_wait(
        [self = shared_from_this(), seq](const boost::system::error_code& ec) {
          self->on_deadline(seq, ec);
        });
  }
}

void Engine::on_curl_timer(std::uint64_t seq, const boost::system::error_code& ec) {
  std::lock_guard lock(mu_);
  if (!open_ || seq != curl_timer_seq_) return;
  curl_armed_at_.reset();
  if (ec == asio::error::operation_aborted) return;
  // Fired early when libcurl moved its time-out later since: settle() waits again.
  if (curl_due_ && Clock::now() >= *curl_due_) {
    curl_due_.reset();
    run_timeouts_now_ = true;
  }
  settle();
}

void Engine::on_deadline(std::uint64_t seq, const boost::system::error_code& ec) {
  std::lock_guard lock(mu_);
  if (!open_ || seq != deadline_seq_) return;
  deadline_armed_at_.reset();
  if (ec == asio::error::operation_aborted) return;
  settle();
}

// Nothing left to drive: no wait stays queued in the context (libcurl's wishes are kept and
// armed again with the next transfer).
void Engine::go_idle() {
  for (auto& [fd, watch] : watches_) {
    if (!watch->read_armed && !watch->write_armed) continue;
    boost::system::error_code ignored;
    if (watch->descriptor) watch->descriptor->cancel(ignored);
    watch->read_armed = false;
    watch->write_armed = false;
  }
  if (curl_armed_at_) {
    curl_armed_at_.reset();
    ++curl_timer_seq_;
    if (curl_timer_) curl_timer_->cancel();
  }
  if (deadline_armed_at_) {
    deadline_armed_at_.reset();
    ++deadline_seq_;
    if (deadline_timer_) deadline_timer_->cancel();
  }
}

void Engine::remove(CURL* easy) {
  curl_multi_remove_handle(multi_, easy);
  // Detached here, under the lock: the handle may be cleaned up elsewhere, after this client.
  if (settings_.share) curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
  active_.erase(easy);
  active_count_.store(active_.size());
}

void Engine::complete_finished() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode code = msg->data.result;
    auto it = active_.find(easy);
    if (it == active_.end()) continue;
    std::shared_ptr<Transfer> t = it->second.transfer;
    remove(easy);
    t->finish(code);
  }
}

void Engine::expire_deadlines() {
  auto now = Clock::now();
  std::vector<std::pair<std::shared_ptr<Transfer>, HttpError>> expired;
  for (auto& [easy, a] : active_) {
    if (auto error = a.transfer->expired(now)) expired.emplace_back(a.transfer, std::move(*error));
  }
  for (auto& [t, error] : expired) {
    remove(t->easy());
    t->finish(std::move(error));
  }
}

}  // namespace tavio::net::detail
