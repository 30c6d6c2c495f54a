/*
 * Runs a cpp-httplib server on its own thread and answers from a table of routes that tests can
 * change while it runs. A request goes to dispatch(), which records it, looks up its route under
 * the server mutex, then hands over to a scripted response or an event stream. Test thread and
 * workers share the server state and one separate state per SSE channel, each with its own mutex
 * and condition variable. Shutdown sets a stopping flag in both and wakes the waiters before it
 * joins the thread.
 */
#include "testing/local_http_server.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

namespace tavio::testing {

namespace {

// The casts matter: std::tolower is undefined for negative values, which a plain char above 127
// can be.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Pseudo-headers the server library adds to every request.
bool is_added_by_server(std::string_view name) {
  return iequals(name, "REMOTE_ADDR") || iequals(name, "REMOTE_PORT") ||
         iequals(name, "LOCAL_ADDR") || iequals(name, "LOCAL_PORT");
}

// A write to a connection the client has closed must fail, not kill the test process.
// Threads started from a thread inherit its mask, so this covers the server's workers.
void block_sigpipe_in_this_thread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Longest wait in one provide() call. It bounds how late an idle stream notices that probing has
// been switched on, and spaces the probes about 20 ms apart.
constexpr auto kPoll = std::chrono::milliseconds(20);

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

// Names are matched exactly here, unlike in header(). The pointer leads into this object's parts,
// and requests() returns copies, so keep the copied request in a variable for as long as the part
// is used.
const RecordedRequest::Part* RecordedRequest::part(std::string_view name) const {
  for (const auto& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

ScriptedResponse ScriptedResponse::text(std::string body, int status) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

ScriptedResponse ScriptedResponse::json(std::string body, int status) {
  ScriptedResponse r = text(std::move(body), status);
  r.content_type = "application/json";
  return r;
}

// ---- SSE channel ------------------------------------------------------------------------

struct SseChannel::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> pending;
  bool closed = false;
  bool stopping = false;
  bool probing = false;
  bool client_gone = false;
  // Counts streams opened and never goes down, so wait_connected() stays true after the client has
  // left.
  int connections = 0;

  // One call of the server's chunked content provider: write what is pending, or wait a
  // little for it. Returning false ends the response by closing the connection.
  bool provide(httplib::DataSink& sink) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, kPoll, [&] { return stopping || closed || !pending.empty(); });
    if (stopping) return false;
    // Pending data is checked before closed, so pieces queued ahead of close() still go out. They
    // are joined into one write.
    if (!pending.empty()) {
      std::string data;
      for (auto& piece : pending) data += piece;
      pending.clear();
      // The write runs unlocked: checked_write() takes the same mutex on failure, and a slow
      // client must not block send().
      lock.unlock();
      return checked_write(sink, data);
    }
    if (closed) {
      lock.unlock();
      // done() ends the chunked body properly, whereas returning false would cut the connection.
      sink.done();
      return true;
    }
    if (probing) {
      lock.unlock();
      // A line that starts with a colon is an SSE comment, which clients ignore; it is sent only
      // to find out whether the connection still takes data.
      return checked_write(sink, ":\n");
    }
    return true;
  }

  bool checked_write(httplib::DataSink& sink, std::string_view data) {
    if (sink.write(data.data(), data.size())) return true;
    std::lock_guard lock(mu);
    client_gone = true;
    cv.notify_all();
    return false;
  }
};

SseChannel::SseChannel() : state_(std::make_shared<State>()) {}
SseChannel::~SseChannel() = default;

void SseChannel::send(std::string_view raw) {
  std::lock_guard lock(state_->mu);
  state_->pending.emplace_back(raw);
  state_->cv.notify_all();
}

// For "a\nb" the first newline is at 1, giving "data: a", and start becomes 2; no further newline
// is found, so the rest gives "data: b" and the loop ends. Empty data still gives one empty data
// line.
void SseChannel::send_event(std::string_view data, std::string_view event, std::string_view id) {
  std::string text;
  if (!event.empty()) text += "event: " + std::string(event) + "\n";
  if (!id.empty()) text += "id: " + std::string(id) + "\n";
  std::size_t start = 0;
  while (true) {
    auto nl = data.find('\n', start);
    text += "data: " + std::string(data.substr(start, nl - start)) + "\n";
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  text += "\n";
  send(text);
}

void SseChannel::close() {
  std::lock_guard lock(state_->mu);
  state_->closed = true;
  state_->cv.notify_all();
}

bool SseChannel::wait_connected(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->connections > 0; });
}

bool SseChannel::wait_client_gone(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mu);
  // No notify is needed, as provide() wakes by itself within kPoll. The first probe after a close
  // may still succeed, so probing goes on until a write fails or the limit passes.
  state_->probing = true;
  bool gone = state_->cv.wait_for(lock, limit, [&] { return state_->client_gone; });
  state_->probing = false;
  return gone;
}

// ---- server -----------------------------------------------------------------------------

struct LocalHttpServer::Impl {
  struct Route {
    Handler handler;
    std::shared_ptr<SseChannel> sse;
  };

  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  bool https = false;
  std::optional<TempDir> cert_dir;
  std::filesystem::path ca_file;

  // Guards the flags, requests, routes and channels below. Waiters on cv have different conditions
  // (a new request, a stop, a release), hence notify_all().
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  bool stalls_released = false;
  std::vector<RecordedRequest> requests;
  std::map<std::pair<std::string, std::string>, Route> routes;
  // Kept apart from routes, because a route can be replaced while its stream is still open and
  // stop() must reach that stream too.
  std::vector<std::shared_ptr<SseChannel>> channels;

  RecordedRequest record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.params) r.params.emplace_back(k, v);
    for (const auto& [k, v] : req.headers) {
      if (!is_added_by_server(k)) r.headers.emplace_back(k, v);
    }
    r.body = req.body;
    for (const auto& [name, f] : req.files) {
      r.parts.push_back({f.name, f.filename, f.content_type, f.content});
    }
    r.version = req.version;
    r.remote_addr = req.remote_addr;
    r.remote_port = req.remote_port;
    return r;
  }

  // Waits for `d` unless the server stops first; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }

  // Waits without a limit until release_stalls() or stop(). If both have happened, stop wins and
  // the response is cut.
  bool wait_for_release() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return stopping || stalls_released; });
    return !stopping;
  }

  void dispatch(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec = record(req);
    std::optional<Route> route;
    {
      std::lock_guard lock(mu);
      // Recorded before the route is looked up, so requests that end in 404 are seen too. The
      // waiters in wait_for_requests() wake here, before the response exists.
      requests.push_back(rec);
      cv.notify_all();
      auto it = routes.find({req.method, req.path});
      if (it == routes.end() && req.method == "HEAD") it = routes.find({"GET", req.path});
      // The route is copied so that the handler runs without the mutex: it may then call back into
      // the server, and a slow one does not hold up other requests.
      if (it != routes.end()) route = it->second;
    }
    if (!route) {
      res.status = 404;
      res.set_content("no route for " + req.method + " " + req.path, "text/plain");
      return;
    }
    if (route->sse) {
      serve_sse(route->sse->state_, res);
      return;
    }
    apply(route->handler(rec), res);
  }

  void serve_sse(std::shared_ptr<SseChannel::State> state, httplib::Response& res) {
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    {
      std::lock_guard lock(state->mu);
      state->connections++;
      // A new client starts afresh; the previous one's failed write must not count for it.
      state->client_gone = false;
      state->cv.notify_all();
    }
    res.set_chunked_content_provider(
        "text/event-stream",
        [state](std::size_t, httplib::DataSink& sink) { return state->provide(sink); });
  }

  void apply(ScriptedResponse r, httplib::Response& res) {
    if (r.delay.count() > 0 && !pause(r.delay)) {
      res.status = 503;
      return;
    }
    res.status = r.status;
    for (const auto& [k, v] : r.headers) res.headers.emplace(k, v);
    using Fault = ScriptedResponse::Fault;
    if (r.fault == Fault::none) {
      res.set_content(r.body, r.content_type);
      return;
    }
    auto body = std::make_shared<std::string>(std::move(r.body));
    const std::size_t half = body->size() / 2;
    const Fault fault = r.fault;
    // The full size is announced even when fewer bytes will follow, so the client can see the cut.
    // For 100 bytes half is 50: the first call has offset 0 and writes 50, the next has offset 50
    // and closes or waits, and after a release the last 50 go out. A one-byte body has half 0, so
    // nothing precedes the stall.
    res.set_content_provider(
        body->size(), r.content_type,
        [this, body, half, fault](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (fault == Fault::close_after_headers) return false;
          if (offset < half) return sink.write(body->data(), half);
          if (fault == Fault::close_mid_body) return false;
          if (!wait_for_release()) return false;
          return sink.write(body->data() + offset, body->size() - offset);
        });
  }
};

LocalHttpServer::LocalHttpServer(Scheme scheme) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.https = scheme == Scheme::https;
  if (d.https) {
    auto certs = make_test_certificates();
    if (!certs) throw std::runtime_error("test certificates: " + certs.error());
    // Held in Impl so that the directory object lives as long as the server whose ca_file() points
    // into it.
    d.cert_dir.emplace("tavio-tls");
    d.ca_file = d.cert_dir->write_file("ca.pem", certs->ca_cert_pem);

    // A memory BIO reads straight from the given string without copying, so certs must live until
    // both PEM reads are done.
    BIO* cert_bio = BIO_new_mem_buf(certs->server_cert_pem.data(),
                                    static_cast<int>(certs->server_cert_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(certs->server_key_pem.data(),
                                   static_cast<int>(certs->server_key_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    if (!cert || !key) throw std::runtime_error("test certificates cannot be loaded");
    d.server = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
  } else {
    d.server = std::make_unique<httplib::Server>();
  }
  if (!d.server->is_valid()) throw std::runtime_error("HTTP test server cannot be set up");

  // Enough workers that many concurrent (kept-alive) connections are served at once.
  d.server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  d.server->set_keep_alive_timeout(1);
  // Headers and body go out in separate writes; without this, Nagle holds the body back until
  // the client's delayed acknowledgement, some 40 ms per small response.
  d.server->set_tcp_nodelay(true);
  auto handler = [&d](const httplib::Request& req, httplib::Response& res) {
    d.dispatch(req, res);
  };
  // One catch-all per method sends requests to dispatch(), so routes can change while the server
  // runs. Get() also receives HEAD.
  d.server->Get(".*", handler);
  d.server->Post(".*", handler);
  d.server->Put(".*", handler);
  d.server->Patch(".*", handler);
  d.server->Delete(".*", handler);
  d.server->Options(".*", handler);

  // The library listens with a backlog of 5, which drops a burst of concurrent connection
  // attempts (the clients then retry only after a second or more). Take the listening socket
  // as it is made and listen again with a full-size backlog.
  int listen_fd = -1;
  // This callback replaces the library's default socket options, so address reuse is set here. It
  // runs inside bind_to_any_port(), which fills in listen_fd.
  d.server->set_socket_options([&listen_fd](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd = sock;
  });
  d.port = d.server->bind_to_any_port("127.0.0.1");
  if (d.port <= 0) throw std::runtime_error("HTTP test server cannot bind to 127.0.0.1");
  if (listen_fd >= 0) ::listen(listen_fd, SOMAXCONN);
  d.thread = std::thread([&d] {
    // Must run before listen_after_bind(), which starts the workers that inherit the mask.
    block_sigpipe_in_this_thread();
    d.server->listen_after_bind();
  });
  // stop() only takes effect once the listening loop runs.
  while (!d.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer() { stop(); }

void LocalHttpServer::stop() {
  Impl& d = *impl_;
  std::vector<std::shared_ptr<SseChannel>> channels;
  {
    std::lock_guard lock(d.mu);
    if (d.stopping) return;
    d.stopping = true;
    d.cv.notify_all();
    channels = d.channels;
  }
  for (auto& c : channels) {
    std::lock_guard lock(c->state_->mu);
    c->state_->stopping = true;
    c->state_->cv.notify_all();
  }
  d.server->stop();
  // Joining must come last: the thread ends only when the workers have finished, and they could be
  // waiting in wait_for_release() or provide().
  if (d.thread.joinable()) d.thread.join();
}

int LocalHttpServer::port() const { return impl_->port; }

std::string LocalHttpServer::base_url() const {
  return std::string(impl_->https ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string LocalHttpServer::url(std::string_view path_and_query) const {
  return base_url() + std::string(path_and_query);
}

const std::filesystem::path& LocalHttpServer::ca_file() const { return impl_->ca_file; }

void LocalHttpServer::on(std::string method, std::string path, ScriptedResponse response) {
  on(std::move(method), std::move(path),
     [response = std::move(response)](const RecordedRequest&) { return response; });
}

void LocalHttpServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}] = Impl::Route{std::move(handler), nullptr};
}

void LocalHttpServer::on_sequence(std::string method, std::string path,
                                  std::vector<ScriptedResponse> responses) {
  if (responses.empty()) throw std::invalid_argument("on_sequence needs at least one response");
  auto list = std::make_shared<std::vector<ScriptedResponse>>(std::move(responses));
  auto next = std::make_shared<std::size_t>(0);
  auto mu = std::make_shared<std::mutex>();
  // Several workers may run this handler at once, so the counter has its own mutex. With two
  // responses, next runs 0, 1, 2 and i is 0, 1, 1.
  on(std::move(method), std::move(path), [list, next, mu](const RecordedRequest&) {
    std::lock_guard lock(*mu);
    std::size_t i = std::min(*next, list->size() - 1);
    ++*next;
    return (*list)[i];
  });
}

std::shared_ptr<SseChannel> LocalHttpServer::sse(std::string path, std::string method) {
  auto channel = std::make_shared<SseChannel>();
  std::lock_guard lock(impl_->mu);
  impl_->channels.push_back(channel);
  impl_->routes[{std::move(method), std::move(path)}] = Impl::Route{nullptr, channel};
  return channel;
}

void LocalHttpServer::release_stalls() {
  std::lock_guard lock(impl_->mu);
  impl_->stalls_released = true;
  impl_->cv.notify_all();
}

std::vector<RecordedRequest> LocalHttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

bool LocalHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
}

void LocalHttpServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

}  // namespace tavio::testing
