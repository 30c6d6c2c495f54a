// Cost of one HTTP exchange on loopback through the client: buffered requests over a kept-alive
// connection (plain and TLS), a JSON post, many requests in flight at once, and a streamed body.
// The local test server answers, so its own cost is part of every number.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>
#include <functional>
#include <stdexcept>
#include <string>

#include <curl/curl.h>

#include "bench/side_by_side.h"
#include "net/http_client.h"
#include "testing/local_http_server.h"

namespace {

namespace asio = boost::asio;
using tavio::net::ClientOptions;
using tavio::net::HttpClient;
using tavio::net::Request;
using tavio::testing::LocalHttpServer;
using tavio::testing::ScriptedResponse;

// A client that cannot be created throws, so callers always hold a usable one.
HttpClient make_client(ClientOptions options = {}) {
  auto client = HttpClient::create(std::move(options));
  if (!client) throw std::runtime_error(client.error().message());
  return std::move(*client);
}

// Runs the whole benchmark loop inside one coroutine, so each iteration is one exchange.
template <typename Step>
void run_loop(benchmark::State& state, Step step) {
  asio::io_context io;
  auto done = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The state's loop runs inside the coroutine, so spawning and starting the io_context are
        // paid once per benchmark and not once per exchange.
        for (auto _ : state) {
          // SkipWithError does not leave a range-for loop by itself, hence the break.
          if (!co_await step()) {
            state.SkipWithError("request failed");
            break;
          }
        }
      },
      asio::use_future);
  // Runs the coroutine on this thread and returns when it has finished, so the references it
  // captured stay valid throughout. The get() below then rethrows anything that escaped from a
  // step.
  io.run();
  done.get();
}

void get_small(benchmark::State& state) {
  LocalHttpServer server;
  server.on("GET", "/small", ScriptedResponse::text("ok"));
  auto client = make_client();
  const auto url = server.url("/small");
  run_loop(state, [&]() -> asio::awaitable<bool> {
    auto r = co_await client.send(Request::get(url));
    co_return r && r->status == 200;
  });
}
BENCHMARK(get_small)->UseRealTime();

void get_small_tls(benchmark::State& state) {
  LocalHttpServer server(LocalHttpServer::Scheme::https);
  server.on("GET", "/small", ScriptedResponse::text("ok"));
  // The client is given the test server's own CA file, against which the server's certificate is
  // checked.
  auto client = make_client({.ca_file = server.ca_file()});
  const auto url = server.url("/small");
  run_loop(state, [&]() -> asio::awaitable<bool> {
    auto r = co_await client.send(Request::get(url));
    co_return r && r->status == 200;
  });
}
BENCHMARK(get_small_tls)->UseRealTime();

void post_json(benchmark::State& state) {
  LocalHttpServer server;
  server.on("POST", "/json", ScriptedResponse::json(R"({"session_id":"abc"})"));
  auto client = make_client();
  const auto url = server.url("/json");
  // The body is built once, outside the timing; making the request from it is repeated in every
  // iteration and is part of the result.
  nlohmann::json body = {{"timezone", "Europe/Berlin"}, {"items", std::vector<int>(200, 7)}};
  run_loop(state, [&]() -> asio::awaitable<bool> {
    auto r = co_await client.send(Request::post(url).json(body));
    co_return r && r->status == 200;
  });
}
BENCHMARK(post_json)->UseRealTime();

void concurrent_gets(benchmark::State& state) {
  LocalHttpServer server;
  server.on("GET", "/small", ScriptedResponse::text("ok"));
  auto client = make_client();
  const auto url = server.url("/small");
  const int in_flight = static_cast<int>(state.range(0));
  // Every iteration has its own io_context but shares the client. The requests are only queued by
  // co_spawn; they start together when run() is called, and run() returns after the last
  // completion handler.
  for (auto _ : state) {
    asio::io_context io;
    int failures = 0;
    for (int i = 0; i < in_flight; ++i) {
      asio::co_spawn(
          io, client.send(Request::get(url)),
          [&](std::exception_ptr e, std::expected<tavio::net::Response, tavio::net::HttpError> r) {
            // An exception arrives in e and leaves r without a real result, so both are tested.
            // The handlers all run on the one thread inside run(), so the plain counter needs no
            // lock.
            if (e || !r) ++failures;
          });
    }
    io.run();
    if (failures) {
      state.SkipWithError("request failed");
      break;
    }
  }
  // One iteration is a whole group: 100 iterations with 64 in flight count as 6400 items.
  state.SetItemsProcessed(state.iterations() * in_flight);
}
BENCHMARK(concurrent_gets)->Arg(16)->Arg(64)->UseRealTime();

void streamed_body(benchmark::State& state) {
  LocalHttpServer server;
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  server.on("GET", "/blob", ScriptedResponse::text(std::string(size, 'x')));
  auto client = make_client();
  const auto url = server.url("/blob");
  run_loop(state, [&]() -> asio::awaitable<bool> {
    auto response = co_await client.send_streaming(Request::get(url));
    if (!response) co_return false;
    auto all = co_await response->read_to_end();
    // The length is compared too, so a body that ends early counts as a failure and not as a fast
    // transfer.
    co_return all && all->size() == size;
  });
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(streamed_body)->Arg(64 * 1024)->Arg(4 * 1024 * 1024)->UseRealTime();

// Side by side with a bare libcurl easy handle kept for the whole run (blocking
// curl_easy_perform on the calling thread, connection and TLS session reused), against the same
// server. "ratio" is ours ÷ libcurl's time per request: below 1 is faster than the reference.
class BareCurl {
 public:
  // Registers the address of body_ with libcurl, so the object must stay where it was built. The
  // options stay set on the handle for every later get().
  explicit BareCurl(const LocalHttpServer& server, const std::string& url) : easy_(curl_easy_init()) {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    curl_easy_setopt(easy_, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    if (url.starts_with("https")) curl_easy_setopt(easy_, CURLOPT_CAINFO, server.ca_file().c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &BareCurl::on_write);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
  }
  ~BareCurl() { curl_easy_cleanup(easy_); }
  // Returns the length of the body just received. The clear is needed because on_write appends:
  // without it a second 64 KiB body would be reported as 128 KiB. It also keeps the string's
  // memory for the next request.
  std::size_t get() {
    body_.clear();
    if (curl_easy_perform(easy_) != CURLE_OK) throw std::runtime_error("reference request failed");
    return body_.size();
  }

 private:
  // Static because libcurl calls a plain C function; the string comes in through user. One body
  // may arrive in several calls, and returning any other number than the bytes offered would make
  // libcurl abort the transfer.
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }
  CURL* easy_;
  std::string body_;
};

// Runs `batch` requests through the client, one after another, in one coroutine.
void client_batch(asio::io_context& io, int batch, std::function<asio::awaitable<bool>()> step) {
  auto done = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < batch; ++i) {
          const bool ok = co_await step();
          // The exception travels through the future and comes out of done.get() in the caller's
          // thread.
          if (!ok) throw std::runtime_error("request failed");
        }
      },
      asio::use_future);
  // The io_context is reused from round to round and is left stopped when run() has no more work.
  // Without the restart, the next run() would return at once and done.get() would wait for a
  // coroutine that never ran.
  io.restart();
  io.run();
  done.get();
}

void get_vs_libcurl(benchmark::State& state) {
  // Argument 0 measures plain HTTP, 1 measures TLS.
  const bool tls = state.range(0) == 1;
  LocalHttpServer server(tls ? LocalHttpServer::Scheme::https : LocalHttpServer::Scheme::http);
  server.on("GET", "/small", ScriptedResponse::text("ok"));
  ClientOptions options;
  if (tls) options.ca_file = server.ca_file();
  auto client = make_client(options);
  const auto url = server.url("/small");
  BareCurl reference(server, url);
  asio::io_context io;
  constexpr int kBatch = 20;
  // Both sides make the same 20 requests in a round, so the client's one spawn and run of the
  // io_context is spread over 20 exchanges. Over 50 iterations that is 1000 requests for each
  // side.
  tavio::bench::SideBySide compare(kBatch);
  for (auto _ : state) {
    compare.round(
        [&] {
          client_batch(io, kBatch, [&]() -> asio::awaitable<bool> {
            auto r = co_await client.send(Request::get(url));
            co_return r && r->status == 200;
          });
        },
        [&] {
          for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(reference.get());
        });
  }
  compare.report(state);
  state.SetLabel(tls ? "https" : "http");
}
BENCHMARK(get_vs_libcurl)->Arg(0)->Arg(1)->UseRealTime()->Iterations(50);

void streamed_vs_libcurl(benchmark::State& state) {
  LocalHttpServer server;
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  server.on("GET", "/blob", ScriptedResponse::text(std::string(size, 'x')));
  auto client = make_client();
  const auto url = server.url("/blob");
  BareCurl reference(server, url);
  asio::io_context io;
  // Large bodies get smaller batches: 4 MiB is fetched twice per round (8 MiB), 64 KiB ten times
  // (640 KiB).
  const int batch = size > 1024 * 1024 ? 2 : 10;
  tavio::bench::SideBySide compare(static_cast<std::size_t>(batch));
  for (auto _ : state) {
    compare.round(
        [&] {
          client_batch(io, batch, [&]() -> asio::awaitable<bool> {
            auto response = co_await client.send_streaming(Request::get(url));
            if (!response) co_return false;
            // Collects the whole body in memory, as the reference does in its string, so both
            // sides do comparable work.
            auto all = co_await response->read_to_end();
            co_return all && all->size() == size;
          });
        },
        [&] {
          for (int i = 0; i < batch; ++i) {
            if (reference.get() != size) throw std::runtime_error("reference body cut short");
          }
        });
  }
  compare.report(state);
}
BENCHMARK(streamed_vs_libcurl)->Arg(64 * 1024)->Arg(4 * 1024 * 1024)->UseRealTime()->Iterations(30);

}  // namespace
