#include "net/curl_engine.h"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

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

Engine::Site::Site(std::uint64_t site_id, const asio::execution_context* of,
                   const asio::any_io_executor& ex)
    : id(site_id), context(of), executor(ex), curl_alarm(ex), deadline_alarm(ex) {}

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
  Site* site = site_for(executor);
  if (!site) return refuse("its run time has shut down");
  CURL* easy = transfer->easy();
  transfer->start(Clock::now());
  if (settings_.share) curl_easy_setopt(easy, CURLOPT_SHARE, settings_.share);
  // A connection remembers these from the transfer that opened it.
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Engine::on_connection_opened);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_connection_closing);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  // Known before libcurl can name it as a socket's user.
  active_.emplace(easy, Active{transfer, site});
  CURLMcode rc = curl_multi_add_handle(multi_, easy);
  if (rc != CURLM_OK) {
    active_.erase(easy);
    if (settings_.share) curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
    transfer->finish(HttpError(
        HttpErrorKind::other,
        fmt::format("request failed ({}): {}", transfer->description(), curl_multi_strerror(rc))));
    return;
  }
  active_count_.store(active_.size());
  // Sockets libcurl has named no transfer of ours for wait at every busy site.
  if (site->transfers++ == 0) place_all();
  // libcurl asked (through on_timer) to run at once: the request goes out from this thread.
  settle(site);
}

void Engine::cancel(const std::shared_ptr<Transfer>& transfer) {
  std::lock_guard lock(mu_);
  CURL* easy = transfer->easy();
  if (!open_ || !easy) return;
  auto it = active_.find(easy);
  if (it == active_.end()) return;
  Site* site = it->second.site;
  remove(easy);
  transfer->finish(HttpError(HttpErrorKind::cancelled,
                             fmt::format("request cancelled ({})", transfer->description())));
  settle(site);
}

void Engine::resume(const std::shared_ptr<Transfer>& transfer) {
  std::lock_guard lock(mu_);
  CURL* easy = transfer->easy();
  if (!open_ || !easy) return;
  auto it = active_.find(easy);
  if (it == active_.end()) return;
  transfer->resumed(Clock::now());
  curl_easy_pause(easy, CURLPAUSE_CONT);
  settle(it->second.site);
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
  for (auto& site : sites_) stop_watching(*site);
  sites_.clear();
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
  sockets_.clear();
  connections_.clear();
}

Engine::Site* Engine::site_for(const asio::any_io_executor& executor) {
  const asio::any_io_executor ex = engine_executor(executor);
  const auto* context = &asio::query(ex, asio::execution::context);
  for (auto& site : sites_) {
    if (site->context == context) return site.get();
  }
  // Timers first: the reactor they use must come before the registry, so that it is still
  // there when the registry's shutdown tells this engine.
  { asio::steady_timer probe(ex); }
  if (!asio::use_service<Registry>(const_cast<asio::execution_context&>(*context))
           .add(shared_from_this())) {
    return nullptr;
  }
  sites_.push_back(std::make_unique<Site>(next_site_id_++, context, ex));
  return sites_.back().get();
}

Engine::Site* Engine::find_site(std::uint64_t id) {
  for (auto& site : sites_) {
    if (site->id == id) return site.get();
  }
  return nullptr;
}

void Engine::context_gone(const asio::execution_context* context) {
  std::vector<std::shared_ptr<Transfer>> ended;
  {
    std::lock_guard lock(mu_);
    if (!multi_) return;
    auto it = std::find_if(sites_.begin(), sites_.end(),
                           [&](const auto& site) { return site->context == context; });
    if (it == sites_.end()) return;
    Site* site = it->get();
    // Their coroutines are going with the context.
    for (auto& [easy, a] : active_) {
      if (a.site == site) ended.push_back(a.transfer);
    }
    for (auto& t : ended) {
      remove(t->easy());
      t->finish(HttpError(
          HttpErrorKind::cancelled,
          fmt::format("request cancelled ({}): its run time has shut down", t->description())));
    }
    stop_watching(*site);
    sites_.erase(it);
    // The others' waits follow what libcurl wants now.
    if (!active_.empty()) settle(nullptr);
    queue_sweeps();
  }
  ended.clear();
}

// Drops the site's descriptors and pending waits; libcurl's wishes stay, for the other sites.
void Engine::stop_watching(Site& site) {
  for (auto& [fd, w] : site.watches) unwatch(w);
  site.watches.clear();
  site.curl_alarm.cancel();
  site.deadline_alarm.cancel();
}

// A socket belongs where the transfers libcurl named for it were started. One it has named
// none of ours for yet waits at every site with transfers, as any of them may be the one.
bool Engine::belongs_at(const Site& site, const Socket& socket) const {
  if (site.transfers == 0) return false;
  bool named = false;
  for (CURL* user : socket.users) {
    auto it = active_.find(user);
    if (it == active_.end()) continue;
    if (it->second.site == &site) return true;
    named = true;
  }
  return !named;
}

void Engine::place(curl_socket_t fd, bool keep_idle) {
  for (auto& site : sites_) place_at(*site, fd, keep_idle);
}

void Engine::place_watched_at(Site& site, bool keep_idle) {
  if (site.watches.empty()) return;
  std::vector<curl_socket_t> fds;
  fds.reserve(site.watches.size());
  for (const auto& [fd, w] : site.watches) fds.push_back(fd);
  for (curl_socket_t fd : fds) place_at(site, fd, keep_idle);
}

void Engine::place_at(Site& site, curl_socket_t fd, bool keep_idle) {
  auto socket = sockets_.find(fd);
  const bool wanted = socket != sockets_.end() && belongs_at(site, socket->second);
  auto watched = site.watches.find(fd);
  if (wanted && watched == site.watches.end()) {
    watch(site, fd);
  } else if (!wanted && watched != site.watches.end()) {
    if (keep_idle && may_keep(site, fd)) return;
    unwatch(watched->second);
    site.watches.erase(watched);
  }
}

bool Engine::may_keep(Site& site, curl_socket_t fd) {
  if (!connections_.contains(fd)) return false;
  if (auto socket = sockets_.find(fd); socket != sockets_.end()) {
    for (CURL* user : socket->second.users) {
      if (active_.contains(user)) return false;
    }
  }
  site.sweep_due = true;
  return true;
}

// Queued behind the completions already posted: a coroutine that submits its next request
// from its completion is served before the sweep looks.
void Engine::queue_sweeps() {
  for (auto& site : sites_) {
    if (!site->sweep_due || site->sweep_queued) continue;
    site->sweep_queued = true;
    asio::post(site->executor, [weak = weak_from_this(), id = site->id] {
      if (auto self = weak.lock()) self->sweep(id);
    });
  }
}

void Engine::sweep(std::uint64_t site_id) {
  std::lock_guard lock(mu_);
  if (!open_) return;
  Site* site = find_site(site_id);
  if (!site) return;
  site->sweep_queued = false;
  site->sweep_due = false;
  place_watched_at(*site, false);
}

void Engine::drop_watches(curl_socket_t fd) {
  for (auto& site : sites_) {
    auto watched = site->watches.find(fd);
    if (watched == site->watches.end()) continue;
    unwatch(watched->second);
    site->watches.erase(watched);
  }
}

void Engine::place_all() {
  for (const auto& [fd, socket] : sockets_) place(fd);
}

void Engine::watch(Site& site, curl_socket_t fd) {
  auto [it, added] = site.watches.try_emplace(fd, next_watch_id_++);
  if (!added) return;
  auto& descriptor = it->second.descriptor.emplace(site.executor);
  boost::system::error_code ec;
  descriptor.assign(fd, ec);
  if (!ec) return;
  TAVIO_WARN("net::http", "[http] cannot watch a connection's socket: {}", ec.message());
  it->second.descriptor.reset();
  site.watches.erase(it);
}

void Engine::unwatch(Watch& w) {
  if (!w.descriptor) return;
  boost::system::error_code ignored;
  w.descriptor->cancel(ignored);
  w.descriptor->release();
  w.descriptor.reset();
  w.read_armed = false;
  w.write_armed = false;
}

int Engine::on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void*) {
  static_cast<Engine*>(self)->socket_changed(easy, fd, what);
  return 0;
}

int Engine::on_connection_opened(void* self, curl_socket_t fd, curlsocktype purpose) {
  auto* engine = static_cast<Engine*>(self);
  if (purpose == CURLSOCKTYPE_IPCXN) {
    // A watch of this number is of a socket closed before: it cannot serve the new one.
    engine->drop_watches(fd);
    engine->connections_.insert(fd);
  }
  return CURL_SOCKOPT_OK;
}

// Instead of libcurl's own close: the descriptors let go of the socket first.
int Engine::on_connection_closing(void* self, curl_socket_t fd) {
  auto* engine = static_cast<Engine*>(self);
  engine->drop_watches(fd);
  engine->connections_.erase(fd);
  engine->sockets_.erase(fd);
  return ::close(fd);
}

int Engine::on_timer(CURLM*, long timeout_ms, void* self) {
  static_cast<Engine*>(self)->timer_changed(timeout_ms);
  return 0;
}

// libcurl names the transfer each time one starts to use a socket, also one it kept from
// another transfer: the socket then moves to (or also waits at) that transfer's site.
void Engine::socket_changed(CURL* easy, curl_socket_t fd, int what) {
  if (what == CURL_POLL_REMOVE) {
    auto socket = sockets_.find(fd);
    // A transfer paused for its reader takes the socket up again as soon as the reader has
    // caught up: the socket keeps its place in the reactor meanwhile, waiting for nothing.
    if (socket != sockets_.end() && serves_a_pause(socket->second)) {
      socket->second.wants = 0;
      return;
    }
    sockets_.erase(fd);
    place(fd);
    return;
  }
  Socket& socket = sockets_[fd];
  // Armed in settle(), once libcurl has said all it will say in this call.
  socket.wants = what & (CURL_POLL_IN | CURL_POLL_OUT);
  if (active_.contains(easy) && std::ranges::find(socket.users, easy) == socket.users.end()) {
    socket.users.push_back(easy);
  }
  place(fd);
}

bool Engine::serves_a_pause(const Socket& socket) const {
  return std::ranges::any_of(socket.users, [&](CURL* user) {
    auto it = active_.find(user);
    return it != active_.end() && it->second.transfer->paused();
  });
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

void Engine::settle(Site* here) {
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
    for (auto& site : sites_) {
      if (site->transfers > 0) arm_watches(*site);
    }
    std::vector<pollfd> fds;
    fds.reserve(sockets_.size());
    for (const auto& [fd, socket] : sockets_) {
      short events = 0;
      if (socket.wants & CURL_POLL_IN) events |= POLLIN;
      if (socket.wants & CURL_POLL_OUT) events |= POLLOUT;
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
  Site* driver = nullptr;  // where left-over readiness is taken up
  for (auto& site : sites_) {
    if (site->transfers == 0) {
      rest(*site);
      continue;
    }
    std::optional<Clock::time_point> next;
    for (const auto& [easy, a] : active_) {
      if (a.site != site.get()) continue;
      auto d = a.transfer->next_deadline();
      if (d && (!next || *d < *next)) next = d;
    }
    arm_watches(*site);
    arm_timers(*site, next);
    if (!driver || site.get() == here) driver = site.get();
  }
  queue_sweeps();
  if (left_over && driver) {
    asio::post(driver->executor, [self = shared_from_this(), id = driver->id] {
      std::lock_guard lock(self->mu_);
      if (!self->open_) return;
      self->settle(self->find_site(id));
    });
  }
}

void Engine::arm_watches(Site& site) {
  for (auto& [fd, w] : site.watches) {
    if (!w.descriptor) continue;
    auto socket = sockets_.find(fd);
    if (socket == sockets_.end()) continue;
    auto arm = [&](bool read) {
      bool& armed = read ? w.read_armed : w.write_armed;
      if (armed) return;
      armed = true;
      std::uint64_t seq = ++(read ? w.read_seq : w.write_seq);
      w.descriptor->async_wait(read ? asio::posix::stream_descriptor::wait_read
                                    : asio::posix::stream_descriptor::wait_write,
                               [self = shared_from_this(), site_id = site.id, fd = fd, id = w.id,
                                read, seq](const boost::system::error_code& ec) {
                                 self->on_ready(site_id, fd, id, read, seq, ec);
                               });
    };
    if (socket->second.wants & CURL_POLL_IN) arm(true);
    if (socket->second.wants & CURL_POLL_OUT) arm(false);
  }
}

void Engine::on_ready(std::uint64_t site_id, curl_socket_t fd, std::uint64_t watch_id, bool read,
                      std::uint64_t seq, const boost::system::error_code& ec) {
  std::lock_guard lock(mu_);
  if (!open_) return;
  Site* site = find_site(site_id);
  if (!site) return;
  auto it = site->watches.find(fd);
  if (it == site->watches.end() || it->second.id != watch_id) return;
  Watch& w = it->second;
  if (seq != (read ? w.read_seq : w.write_seq)) return;
  (read ? w.read_armed : w.write_armed) = false;
  if (ec == asio::error::operation_aborted) return;
  const int wanted = read ? CURL_POLL_IN : CURL_POLL_OUT;
  auto socket = sockets_.find(fd);
  if (socket != sockets_.end() && (socket->second.wants & wanted)) {
    int mask = read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
    if (ec) mask |= CURL_CSELECT_ERR;
    socket_action(fd, mask);
  }
  settle(site);
}

void Engine::arm_timers(Site& site, std::optional<Clock::time_point> next_deadline) {
  if (curl_due_) {
    site.curl_alarm.arm(*curl_due_, [self = shared_from_this(), site_id = site.id](
                                        std::uint64_t seq, const boost::system::error_code& ec) {
      self->on_curl_timer(site_id, seq, ec);
    });
  }
  if (next_deadline) {
    site.deadline_alarm.arm(*next_deadline,
                            [self = shared_from_this(), site_id = site.id](
                                std::uint64_t seq, const boost::system::error_code& ec) {
                              self->on_deadline(site_id, seq, ec);
                            });
  }
}

void Engine::on_curl_timer(std::uint64_t site_id, std::uint64_t seq,
                           const boost::system::error_code& ec) {
  std::lock_guard lock(mu_);
  if (!open_) return;
  Site* site = find_site(site_id);
  if (!site || seq != site->curl_alarm.seq) return;
  site->curl_alarm.armed_at.reset();
  if (ec == asio::error::operation_aborted) return;
  // Fired early when libcurl moved its time-out later since (or another site ran it first):
  // settle() waits again.
  if (curl_due_ && Clock::now() >= *curl_due_) {
    curl_due_.reset();
    run_timeouts_now_ = true;
  }
  settle(site);
}

void Engine::on_deadline(std::uint64_t site_id, std::uint64_t seq,
                         const boost::system::error_code& ec) {
  std::lock_guard lock(mu_);
  if (!open_) return;
  Site* site = find_site(site_id);
  if (!site || seq != site->deadline_alarm.seq) return;
  site->deadline_alarm.armed_at.reset();
  if (ec == asio::error::operation_aborted) return;
  settle(site);
}

// A site without transfers of its own leaves no wait queued in its context once its sweep has
// run: its sockets went with its transfers, and libcurl's wishes for the others are armed where
// they belong.
void Engine::rest(Site& site) {
  site.curl_alarm.cancel();
  site.deadline_alarm.cancel();
  place_watched_at(site, true);
}

void Engine::remove(CURL* easy) {
  curl_multi_remove_handle(multi_, easy);
  // Detached here, under the lock: the handle may be cleaned up elsewhere, after this client.
  if (settings_.share) curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
  auto it = active_.find(easy);
  if (it == active_.end()) return;
  Site* site = it->second.site;
  active_.erase(it);
  active_count_.store(active_.size());
  // A socket it shared (or kept for the next transfer) now waits only where its other users
  // are; the last transfer of a site takes the unnamed sockets' waits with it.
  const bool last = --site->transfers == 0;
  std::vector<curl_socket_t> released;
  for (auto& [fd, socket] : sockets_) {
    if (std::erase(socket.users, easy) == 0) continue;
    // Kept only for this transfer's pause: libcurl has let the socket go.
    if (socket.wants == 0 && !serves_a_pause(socket)) released.push_back(fd);
    if (!last) place(fd);
  }
  for (curl_socket_t fd : released) {
    sockets_.erase(fd);
    place(fd);
  }
  if (last) place_all();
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
