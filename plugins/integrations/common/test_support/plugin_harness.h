#pragma once
// One plugin in a headless application, for the practice-system plugins' tests: every command
// the plugin names (and any extra names) is granted to the "main" window, calls go through the
// real IPC path, answers come back with their keys in the order they were written.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"

namespace tavio::integrations::test {

struct Answer {
  bool ok = false;
  nlohmann::ordered_json value;

  std::string text() const { return value.dump(); }
  // The error object's code, or the text of a plain-text rejection.
  std::string code() const {
    if (value.is_object() && value.contains("error_code")) return value["error_code"];
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
};

class PluginHarness {
 public:
  // `runtime`: the application's run time when a test needs its own (a fixed wall clock, say).
  explicit PluginHarness(std::unique_ptr<shell::Plugin> plugin,
                         std::vector<std::string> extra_names = {},
                         std::shared_ptr<runtime::Runtime> runtime = nullptr)
      : plugin_name_(plugin->name()) {
    std::vector<shell::GrantListAccess::Grant> grants;
    auto names = plugin->command_names();
    names.insert(names.end(), extra_names.begin(), extra_names.end());
    for (const auto& name : names) grants.push_back({key(name), "main"});
    auto owned = std::make_unique<shell::HeadlessBackend>();
    auto* backend = owned.get();
    shell::Builder builder;
    if (runtime) builder.runtime(std::move(runtime));
    auto app = builder.plugin(std::move(plugin))
                   .build(shell::test::context({shell::test::window("main")}, std::move(grants)),
                          std::move(owned));
    if (!app) {
      ADD_FAILURE() << "the application was not built";
      return;
    }
    run_ = std::make_unique<shell::HeadlessRun>(std::move(*app), *backend);
  }

  std::string key(const std::string& command) const {
    return "plugin:" + plugin_name_ + "|" + command;
  }

  std::future<shell::IpcReply> start(const std::string& command,
                                     nlohmann::json args = nlohmann::json::object()) {
    return run_->page("main")->invoke(key(command), std::move(args));
  }

  static Answer wait(std::future<shell::IpcReply> reply,
                     std::chrono::seconds limit = std::chrono::seconds(30)) {
    if (reply.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    auto got = reply.get();
    Answer out;
    out.ok = got.ok;
    out.value = got.body.is_json() ? got.payload_in_order : nlohmann::ordered_json("<bytes>");
    return out;
  }

  Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return wait(start(command, std::move(args)));
  }

  shell::AppHandle app() const { return run_->app(); }
  // Ends the application (its exit hooks run) and waits for the loop to end.
  void exit() {
    run_->app().exit(0);
    (void)run_->wait_exit();
  }

 private:
  std::string plugin_name_;
  std::unique_ptr<shell::HeadlessRun> run_;
};

}  // namespace tavio::integrations::test
