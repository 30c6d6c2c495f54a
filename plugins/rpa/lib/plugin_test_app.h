#pragma once
// For tests: the real plugin on the simulated automation platform inside a headless
// application whose "main" window may call every command, with an answer reader that gives the
// payload as the page reads it (keys in their order).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uia/sim/sim_platform.h"
#include "plugins/rpa/lib/command_table.h"
#include "plugins/rpa/rpa_plugin.h"
#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "testing/log_capture.h"

namespace tavio::rpa::test {

struct Answer {
  bool ok;
  std::string text;  // the payload as the page reads it
};

class PluginTestApp {
 public:
  // On the simulated platform unless another is given (the desktop's, in gui tests).
  explicit PluginTestApp(std::optional<platform::uia::UiaPlatform> other = std::nullopt)
      : sim(platform::uia::sim::make_sim_platform()) {
    std::vector<shell::GrantListAccess::Grant> grants;
    for (const auto& spec : kRpaCommands) {
      grants.push_back({"plugin:rpa|" + std::string(spec.name), "main"});
    }
    auto owned = std::make_unique<shell::HeadlessBackend>();
    auto* backend = owned.get();
    auto app = shell::Builder()
                   .plugin(rpa_plugin_builder(other ? *other : sim.platform()))
                   .build(shell::test::context({shell::test::window("main")}, grants),
                          std::move(owned));
    EXPECT_TRUE(app.has_value());
    run = std::make_unique<shell::HeadlessRun>(std::move(*app), *backend);
  }

  std::future<shell::IpcReply> send(std::string_view command, nlohmann::json args) {
    return run->page("main")->invoke("plugin:rpa|" + std::string(command), std::move(args));
  }
  Answer call(std::string_view command, nlohmann::json args = nlohmann::json::object()) {
    auto r = shell::test::answer(send(command, std::move(args)));
    return {r.ok, r.payload_in_order.dump()};
  }

  platform::uia::sim::SimPlatform sim;
  std::unique_ptr<shell::HeadlessRun> run;
};

// {"message": "Invalid argument: TEXT", "error_code": "RPA_INVALID_ARGUMENT"} as text.
inline std::string invalid(std::string_view text) {
  return nlohmann::ordered_json{{"message", "Invalid argument: " + std::string(text)},
                                {"error_code", "RPA_INVALID_ARGUMENT"}}
      .dump();
}
inline std::string platform_error(std::string_view text) {
  return nlohmann::ordered_json{{"message", "Platform error: " + std::string(text)},
                                {"error_code", "RPA_PLATFORM_ERROR"}}
      .dump();
}
// The command trace records ("rpa::cmd") captured so far, each as "message key=value ...".
inline std::vector<std::string> trace_lines(const testing::LogCapture& logs) {
  std::vector<std::string> lines;
  for (const auto& r : logs.records()) {
    if (r.target != "rpa::cmd") continue;
    std::string line = r.message;
    for (const auto& f : r.fields) line += " " + f.key + "=" + f.value;
    lines.push_back(line);
  }
  return lines;
}

inline constexpr std::string_view kSessionNotFound =
    R"({"message":"Session not found","error_code":"RPA_SESSION_NOT_FOUND"})";

}  // namespace tavio::rpa::test
