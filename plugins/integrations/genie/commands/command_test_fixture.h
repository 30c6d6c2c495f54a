/*
 * Runs plugin commands against a fake server and records what is logged and reported, so that the
 * end of each test can search it for secrets. A test calls start() first, which gives the plugin
 * the server's namespace and the recording crash client and builds the harness that call() and
 * connect() go through. The server exists before start(), so a test may swap it until then.
 * TearDown drops the harness before it reads the records.
 */
#pragma once
// The Genie plugin in a headless application against the fake Genie server, for the command
// tests. At the end of every test no log line holds the password or a connection ID, and
// nothing sent to the crash-report service holds those or the sender's name.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "plugins/integrations/common/test_support/plugin_harness.h"
#include "plugins/integrations/genie/genie_plugin.h"
#include "shell/plugins/crash_report.h"
#include "testing/genie/fake_genie_server.h"
#include "testing/log_capture.h"

namespace tavio::genie::test {

using integrations::test::Answer;
using integrations::test::PluginHarness;
using nlohmann::json;
using tavio::testing::FakeGenieServer;

// Keeps reports in order of arrival. One mutex guards both lists, and the getters return copies,
// so a test can examine a snapshot while more reports come in.
class RecordingCrashClient final : public shell::CrashReportClient {
 public:
  void add_breadcrumb(const json& breadcrumb) override {
    std::lock_guard lock(mutex_);
    breadcrumbs_.push_back(breadcrumb);
  }
  // Envelopes land in the same list as events, so counts and the search for secrets cover both.
  void send_envelope(const json& envelope) override { capture_event(envelope); }
  void capture_event(const json& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::vector<json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<json> breadcrumbs() const {
    std::lock_guard lock(mutex_);
    return breadcrumbs_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<json> events_;
  std::vector<json> breadcrumbs_;
};

class GenieCommandTest : public ::testing::Test {
 protected:
  void TearDown() override {
    harness_.reset();  // exit hooks run first
    std::vector<std::string> secrets = {server_->options().password};
    for (const auto& id : server_->issued_ids()) secrets.push_back(id);
    // Searched after the harness is gone, so lines written during exit are covered as well.
    for (const auto& s : secrets) EXPECT_EQ(logs_.first_mention(s), std::nullopt) << s;
    // Added only after the log search: the sender is barred from crash reports, but this check
    // does not bar it from the log.
    secrets.push_back(server_->options().sender);
    auto reported = crash_->events();
    auto crumbs = crash_->breadcrumbs();
    reported.insert(reported.end(), crumbs.begin(), crumbs.end());
    for (const auto& report : reported) {
      // Searching the serialized report finds a secret at any depth, in keys as well as values.
      for (const auto& s : secrets) EXPECT_EQ(report.dump().find(s), std::string::npos) << s;
    }
    // The streamed front() is evaluated only when the expectation fails, so it is not called on an
    // empty list.
    EXPECT_TRUE(server_->mismatches().empty()) << server_->mismatches().front();
  }

  // Overwrites xmlns and crash_client even when the caller set them; link_file is filled in only
  // when absent, with one that yields no path.
  void start(GeniePluginOptions options = {}) {
    options.xmlns = server_->options().xmlns;
    options.crash_client = crash_;
    if (!options.link_file) {
      options.link_file = [] { return std::optional<std::filesystem::path>(); };
    }
    harness_ = std::make_unique<PluginHarness>(genie_plugin_init(std::move(options)),
                                               std::vector<std::string>{"Connect"});
  }

  Answer call(const std::string& command, json args = json::object()) {
    return harness_->call(command, std::move(args));
  }

  json connect_args(std::optional<std::string> password = std::nullopt) const {
    return {{"instanceUrl", server_->url()},
            {"sender", server_->options().sender},
            {"password", password.value_or(server_->options().password)}};
  }

  // Connects and returns the connection ID.
  std::string connect() {
    auto answer = call("connect", connect_args());
    EXPECT_TRUE(answer.ok) << answer.text();
    // EXPECT_TRUE does not stop the test, so a failed connect still reaches this line and returns
    // an empty string.
    return answer.value.is_string() ? answer.value.get<std::string>() : std::string();
  }

  // Matches whole lines; a fragment of a line does not count.
  bool logged(std::string_view target, std::string_view line) const {
    auto all = logs_.messages_for(target);
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  tavio::testing::LogCapture logs_{"trace"};
  std::unique_ptr<FakeGenieServer> server_ = std::make_unique<FakeGenieServer>();
  std::shared_ptr<RecordingCrashClient> crash_ = std::make_shared<RecordingCrashClient>();
  // Null until start(), so call() needs start() first. Declared last and therefore destroyed
  // first, ahead of the server and crash client it uses.
  std::unique_ptr<PluginHarness> harness_;
};

}  // namespace tavio::genie::test
