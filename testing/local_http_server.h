#pragma once
// A real HTTP or HTTPS server on 127.0.0.1 with a port chosen by the OS, for tests.
// Routes answer with scripted responses (status, headers, body), optionally late or broken
// (closed after the headers, stalled or closed half-way through the body); SSE routes stream
// events that the test pushes one at a time. Every request received is recorded.
//
//   LocalHttpServer server;                               // or LocalHttpServer(Scheme::https)
//   server.on("GET", "/ping", ScriptedResponse::text("pong"));
//   ... client.send(Request::get(server.url("/ping"))) ...
//   EXPECT_EQ(server.requests().at(0).path, "/ping");
//
// With HTTPS, a throw-away CA signs the server's certificate; ca_file() is that CA for the
// client. Everything runs on real sockets, in real time: keep delays short.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavio::testing {

struct RecordedRequest {
  struct Part {
    std::string name;
    std::string file_name;
    std::string content_type;
    std::string content;
  };

  std::string method;
  std::string path;    // percent-decoded
  std::string target;  // the request target exactly as sent (path and query, still encoded)
  std::string query;                                        // raw, without "?"
  std::vector<std::pair<std::string, std::string>> params;  // decoded query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<Part> parts;  // multipart/form-data fields and files
  std::string version;      // "HTTP/1.1"
  std::string remote_addr;
  int remote_port = 0;

  // Case-insensitive; the first field of that name.
  std::optional<std::string> header(std::string_view name) const;
  const Part* part(std::string_view name) const;
};

struct ScriptedResponse {
  enum class Fault {
    none,
    close_after_headers,  // headers (with Content-Length) go out, then the connection closes
    stall_mid_body,       // half the body, then nothing until release_stalls() or stop
    close_mid_body,       // half the body, then the connection closes
  };

  int status = 200;
  std::string body{};
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};  // before anything is written
  Fault fault = Fault::none;

  //   ScriptedResponse::text("pong").with_status(201).with_header("X-A", "1")
  static ScriptedResponse text(std::string body, int status = 200);
  static ScriptedResponse json(std::string body, int status = 200);
  ScriptedResponse& with_status(int s) {
    status = s;
    return *this;
  }
  ScriptedResponse& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  ScriptedResponse& with_delay(std::chrono::milliseconds d) {
    delay = d;
    return *this;
  }
  ScriptedResponse& with_fault(Fault f) {
    fault = f;
    return *this;
  }
};

// The test's end of an SSE route. One client at a time reads it.
class SseChannel {
 public:
  SseChannel();
  ~SseChannel();
  SseChannel(const SseChannel&) = delete;
  SseChannel& operator=(const SseChannel&) = delete;

  // Raw bytes, exactly as they should appear on the wire.
  void send(std::string_view raw);
  // One event: optional "event:" and "id:" lines, one "data:" line per line of `data`, and
  // the blank line that dispatches it.
  void send_event(std::string_view data, std::string_view event = {}, std::string_view id = {});
  // Ends the response once everything sent has gone out.
  void close();

  // True once a client has opened the stream (within the time limit).
  bool wait_connected(std::chrono::milliseconds limit) const;
  // True once the client has gone away. While waiting, comment lines are written so that a
  // closed connection shows up as a failed write.
  bool wait_client_gone(std::chrono::milliseconds limit);

  struct State;

 private:
  friend class LocalHttpServer;
  std::shared_ptr<State> state_;
};

class LocalHttpServer {
 public:
  enum class Scheme { http, https };
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  // Starts listening at once; throws std::runtime_error when it cannot.
  explicit LocalHttpServer(Scheme scheme = Scheme::http);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
  std::string url(std::string_view path_and_query) const;
  // The PEM file of the CA that signed the server certificate (HTTPS only, else empty).
  const std::filesystem::path& ca_file() const;

  // A route is a method and an exact path (the query is not part of it). HEAD falls back to
  // the GET route. Unknown routes answer 404. A later registration replaces an earlier one.
  void on(std::string method, std::string path, ScriptedResponse response);
  void on(std::string method, std::string path, Handler handler);
  // Answers in turn; the last one repeats.
  void on_sequence(std::string method, std::string path, std::vector<ScriptedResponse> responses);
  // A route streaming "text/event-stream" from the returned channel.
  std::shared_ptr<SseChannel> sse(std::string path, std::string method = "GET");

  // Lets every stalled response finish, now and from now on.
  void release_stalls();

  std::vector<RecordedRequest> requests() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  void clear_requests();

  // Stops listening and ends every stalled or streaming response. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavio::testing
