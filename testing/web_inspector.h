#pragma once
// A test's way into a page of the running windowed program: WebKitGTK's remote inspector,
// which the web engine serves on 127.0.0.1 when the program starts with
// WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT. The test finds the page by its address in the
// inspector's target list and evaluates JavaScript in it, as the page's own script would run.
//
//   env: {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(port)}
//   auto page = WebInspector::attach(port, "tavio://localhost/index.html");
//   auto answer = (*page)->call_async("window.__TAVIO__.invoke('cmd', {})");

#include <chrono>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tavio::testing {

class WebInspector {
 public:
  // Waits (up to `deadline`) until the inspector lists a page at `page_address`, then connects
  // to it.
  static std::expected<std::unique_ptr<WebInspector>, std::string> attach(
      int port, const std::string& page_address, std::chrono::milliseconds deadline = std::chrono::seconds(90));
  ~WebInspector();
  WebInspector(const WebInspector&) = delete;
  WebInspector& operator=(const WebInspector&) = delete;

  // The value of `expression` (JSON-serialisable), or the exception it threw.
  std::expected<nlohmann::json, std::string> evaluate(const std::string& expression);
  // Runs `promise_expression` and waits for it to settle: {"ok": value} or {"err": reason}.
  std::expected<nlohmann::json, std::string> call_async(const std::string& promise_expression,
                                                        std::chrono::milliseconds deadline = std::chrono::seconds(60));

 private:
  struct Connection;
  explicit WebInspector(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> connection_;
  int next_id_ = 1;
};

}  // namespace tavio::testing
