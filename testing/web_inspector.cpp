#include "testing/web_inspector.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

namespace tavio::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using nlohmann::json;

struct WebInspector::Connection {
  asio::io_context io;
  beast::websocket::stream<asio::ip::tcp::socket> socket{io};
  std::string target_id;  // the page's own target behind the connection

  // The next message; throws when none comes within `limit` (a page that hangs ends the test
  // rather than stalling it).
  json read(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    beast::flat_buffer buffer;
    std::optional<beast::error_code> outcome;
    socket.async_read(buffer, [&](beast::error_code error, std::size_t) { outcome = error; });
    io.restart();
    io.run_for(limit);
    if (!outcome) {
      beast::error_code ignored;
      socket.next_layer().cancel(ignored);
      io.restart();
      io.run();
      throw std::runtime_error("no message from the inspector within the time limit");
    }
    if (*outcome) throw beast::system_error(*outcome);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }
  void write(const json& message) { socket.write(asio::buffer(message.dump())); }
};

namespace {

// The socket path ("/socket/…") of the listed page at `address`, when the list has it.
std::string socket_path_of(const std::string& target_list, const std::string& address) {
  const auto at = target_list.find(">" + address + "<");
  if (at == std::string::npos) return {};
  std::smatch match;
  const std::string rest = target_list.substr(at);
  if (!std::regex_search(rest, match, std::regex("(/socket/[0-9]+/[0-9]+/WebPage)"))) return {};
  return match[1].str();
}

}  // namespace

WebInspector::WebInspector(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

WebInspector::~WebInspector() {
  beast::error_code ignored;
  connection_->socket.close(beast::websocket::close_code::normal, ignored);
}

std::expected<std::unique_ptr<WebInspector>, std::string> WebInspector::attach(int port,
                                                                               const std::string& page_address,
                                                                               std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::string path;
  std::string last_list;
  while (path.empty()) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    if (auto reply = client.Get("/"); reply && reply->status == 200) {
      last_list = reply->body;
      path = socket_path_of(reply->body, page_address);
    }
    if (!path.empty()) break;
    if (std::chrono::steady_clock::now() > until) {
      return std::unexpected("the inspector on port " + std::to_string(port) + " lists no page at " + page_address +
                             (last_list.empty() ? std::string(" (it never answered)") : ": " + last_list));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  auto connection = std::make_unique<Connection>();
  try {
    asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    connection->socket.next_layer().connect(endpoint);
    connection->socket.handshake("127.0.0.1:" + std::to_string(port), path);
    // The page announces its own target first; every message to the page goes through it.
    for (;;) {
      const json message = connection->read();
      if (message.value("method", "") == "Target.targetCreated" &&
          message["params"]["targetInfo"].value("type", "") == "page") {
        connection->target_id = message["params"]["targetInfo"].value("targetId", "");
        break;
      }
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot attach to the inspector: ") + e.what());
  }
  return std::unique_ptr<WebInspector>(new WebInspector(std::move(connection)));
}

std::expected<json, std::string> WebInspector::evaluate(const std::string& expression) {
  const int id = next_id_++;
  const json inner = {{"id", id},
                      {"method", "Runtime.evaluate"},
                      {"params", {{"expression", expression}, {"returnByValue", true}}}};
  try {
    connection_->write({{"id", id},
                        {"method", "Target.sendMessageToTarget"},
                        {"params", {{"targetId", connection_->target_id}, {"message", inner.dump()}}}});
    for (;;) {
      const json message = connection_->read();
      if (message.value("method", "") != "Target.dispatchMessageFromTarget") continue;
      const json answer = json::parse(message["params"].value("message", "{}"));
      if (answer.value("id", 0) != id) continue;
      if (answer.contains("error")) return std::unexpected(answer["error"].dump());
      const json& result = answer["result"];
      if (result.value("wasThrown", false)) return std::unexpected(result["result"].dump());
      return result["result"].value("value", json());
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the inspector connection failed: ") + e.what());
  }
}

std::expected<json, std::string> WebInspector::call_async(const std::string& promise_expression,
                                                          std::chrono::milliseconds deadline) {
  // The inspector's evaluation does not wait for promises: the page keeps the outcome under a
  // name of its own until the test collects it.
  const std::string slot = "window.__tavioTestOutcome" + std::to_string(next_id_);
  auto started = evaluate(slot + " = null; Promise.resolve().then(() => " + promise_expression + ").then(v => " +
                          slot + " = {ok: v === undefined ? null : v}, e => " + slot +
                          " = {err: e === undefined ? null : e}); true");
  if (!started) return started;
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    auto outcome = evaluate(slot);
    if (!outcome) return outcome;
    if (!outcome->is_null()) return outcome;
    if (std::chrono::steady_clock::now() > until) return std::unexpected("the page's call did not settle in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace tavio::testing
