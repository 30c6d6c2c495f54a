// The Genie plugin's connection commands and the data-command frame, through the real IPC
// path against the fake Genie server.

#include <gtest/gtest.h>

#include <thread>

#include "plugins/integrations/genie/commands/command_test_fixture.h"
#include "testing/temp_dir.h"

namespace tavio::genie::test {
namespace {

constexpr const char* kNotConnected = "INTEGRATION_GENIE_NOT_CONNECTED";

// Waits (really, bounded) until `done` holds.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // The steady clock keeps the limit independent of changes to the system time.
  auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds returns at once without
  // sleeping. The limit bounds the polling, not a done() that itself blocks.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A well-formed get_version answer carrying the given error code. The tests script it with 10128,
// which counts as an expired session, and with -15773, which does not.
FakeGenieServer::Reply version_reply(int code) {
  return FakeGenieServer::ok("WS_PR_GetVersion",
                             "<s44D_vL_Error>" + std::to_string(code) +
                                 "</s44D_vL_Error><s44D_vR_Version>0</s44D_vR_Version>");
}

TEST_F(GenieCommandTest, ConnectAnswersTheServersIdAndLaterCommandsUseIt) {
  start();
  EXPECT_TRUE(logged("genie::plugin", "Genie plugin initialized"));
  auto id = connect();
  // Exactly one ID was issued, so connect opened a single session, and its answer is that
  // session's ID.
  EXPECT_EQ(server_->issued_ids(), std::vector<std::string>{id});
  EXPECT_TRUE(logged("genie::ipc", "connect called for instance_url: " + server_->url()));
  EXPECT_TRUE(logged("genie::ipc", "Successfully connected to Genie at " + server_->url()));

  auto version = call("get_version");
  ASSERT_TRUE(version.ok) << version.text();
  EXPECT_EQ(version.text(), "19.3");  // the 32-bit value's shortest form, as a number
  // at(0) throws if no request arrived, where [0] would be undefined.
  EXPECT_EQ(server_->requests_for("WS_PR_GetVersion").at(0).param("s44D_vConnectionID"), id);
}

TEST_F(GenieCommandTest, ConnectFailuresLeaveTheStoredClientInPlace) {
  start();
  // The session of the stored client. Each case below ends by showing that get_version still sends
  // this ID.
  auto first = connect();
  struct Case {
    const char* name;
    // Scripts the server for the case; left empty where the arguments alone cause the failure.
    std::function<void(FakeGenieServer&)> arrange;
    json args;
    std::string code;
    std::string message;  // empty: not compared
  };
  // A valid SOAP envelope holding a fault in place of the operation's response. The case expects
  // it to be reported as a missing payload, despite the HTTP status 500.
  const std::string fault =
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body><SOAP-ENV:Fault><faultstring>x</faultstring></SOAP-ENV:Fault>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  std::vector<Case> cases = {
      {"wrong password",
       {},
       connect_args("wrong"),
       "INTEGRATION_GENIE_API_ERROR",
       "Genie API Error (Code: -9980): Invalid password supplied (code: -9980, operation: "
       "s44D_NewConnection)"},
      {"nothing listens",
       {},
       {{"instanceUrl", "http://127.0.0.1:1"}, {"sender", "s"}, {"password", "p"}},
       "INTEGRATION_GENIE_NETWORK",
       ""},
      {"HTTP 500 with a SOAP fault",
       [&](FakeGenieServer& s) {
         s.script("s44D_NewConnection", {500, "text/xml; charset=utf-8", fault});
       },
       connect_args(), "INTEGRATION_GENIE_PAYLOAD_NOT_FOUND",
       "Failed to find the SOAP response payload in the XML body"},
      {"payload without the two elements",
       [](FakeGenieServer& s) {
         // The response element is there but holds neither the error code nor the connection ID,
         // so this fails one step later than the fault case: the payload is found but cannot be
         // read.
         s.script("s44D_NewConnection", FakeGenieServer::ok("s44D_NewConnection", "<x>1</x>"));
       },
       connect_args(), "INTEGRATION_GENIE_XML_DESERIALIZE", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calling an empty std::function would throw, so cases without a script are skipped here.
    if (c.arrange) c.arrange(*server_);
    // Events pile up over the cases, so each one is measured against the count just before its own
    // call.
    auto events_before = crash_->events().size();
    auto answer = call("connect", c.args);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.code(), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(answer.value["message"], c.message);
    }
    // The keys must keep the order they were written in: sorted by name, error_code would come
    // ahead of message.
    EXPECT_EQ(answer.value.begin().key(), "message");
    // Reported without the sender's name, in the log and to the crash-report service.
    EXPECT_TRUE(logged(
        "genie::ipc", "Connection to Genie failed: " + answer.value["message"].get<std::string>()));
    auto events = crash_->events();
    // An ASSERT, because back() below needs at least one event.
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back()["level"], "error");

    // connect_command returns on failure before it reaches the state, so the earlier client must
    // still answer.
    auto version = call("get_version");
    EXPECT_TRUE(version.ok) << version.text();
    EXPECT_EQ(server_->requests_for("WS_PR_GetVersion").back().param("s44D_vConnectionID"), first);
  }
}

TEST_F(GenieCommandTest, ArgumentsAreCheckedBeforeAnythingIsLogged) {
  start();
  // Drops what start() logged, so that the check for an empty log below sees only the two bad
  // calls.
  logs_.clear();
  auto args = connect_args();
  // password is the last argument connect_command reads. Leaving it out shows that all three are
  // read before the "connect called" line is written.
  args.erase("password");
  auto missing = call("connect", args);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `password` for command `connect`: command connect missing required "
            "key password");
  // Present but of the wrong type, which gives a different text from a missing key.
  args["password"] = 5;
  auto wrong = call("connect", args);
  EXPECT_EQ(wrong.value,
            "invalid args `password` for command `connect`: invalid type: integer `5`, expected "
            "a string");
  EXPECT_TRUE(logs_.messages_for("genie::ipc").empty());
  EXPECT_TRUE(server_->requests().empty());
  // A name outside the table, by one capital letter, is not the plugin's.
  auto other = call("Connect", connect_args());
  EXPECT_FALSE(other.ok);
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(GenieCommandTest, ASecondConnectReplacesTheClientAndClosesTheOldSession) {
  start();
  auto first = connect();
  auto second = connect();
  // If both IDs were equal, the checks below could not tell the new session from the old one.
  ASSERT_NE(first, second);
  ASSERT_TRUE(call("get_version").ok);
  EXPECT_EQ(server_->requests_for("WS_PR_GetVersion").back().param("s44D_vConnectionID"), second);
  // connect_command hands the old client to a background close and resolves without waiting for
  // it, so the first session may still be open for a moment.
  EXPECT_TRUE(eventually([&] { return server_->open_ids() == std::vector<std::string>{second}; }));
}

TEST_F(GenieCommandTest, ExitClosesTheStoredSession) {
  start();
  connect();
  harness_->exit();
  // Checked without polling: exit() must not return before the stored session is closed.
  EXPECT_TRUE(server_->open_ids().empty());
  EXPECT_EQ(server_->count("s44D_CloseConnection"), 1u);
}

TEST_F(GenieCommandTest, WithoutAClientTheFrameWritesTwoLinesAndReportsNothing) {
  start();
  // Removes the start-up lines, since the log is compared as a whole below.
  logs_.clear();
  auto answer = call("get_version");
  EXPECT_FALSE(answer.ok);
  // Compared as text, which fixes the order of the keys as well as their values.
  EXPECT_EQ(answer.text(),
            R"({"message":"Client is not connected. Call 'connect()' first.","error_code":")" +
                std::string(kNotConnected) + "\"}");
  EXPECT_EQ(
      logs_.messages_for("genie::ipc"),
      (std::vector<std::string>{"get_version called", "get_version called but not connected"}));
  // No SOAP line shows that the command stopped before trying to reach the server.
  EXPECT_TRUE(logs_.messages_for("genie::soap").empty());
  EXPECT_TRUE(crash_->events().empty());
}

TEST_F(GenieCommandTest, AnExpiredSessionIsRenewedOnceAndTheCommandRetried) {
  // Both codes must be taken as a sign of expiry. Each gets a server of its own that answers
  // unknown IDs with that code.
  for (int code : {10128, -15777}) {
    SCOPED_TRACE(code);
    FakeGenieServer::Options options;
    options.unknown_id_code = code;
    // Replaced before start(), which reads the namespace from the server, and before connect(),
    // which takes its address and credentials.
    server_ = std::make_unique<FakeGenieServer>(options);
    start();
    connect();
    server_->expire_sessions();
    auto version = call("get_version");
    ASSERT_TRUE(version.ok) << version.text();
    EXPECT_EQ(version.text(), "19.3");
    // One from connect and one from the renewal.
    EXPECT_EQ(server_->count("s44D_NewConnection"), 2u);
    auto sent = server_->requests_for("WS_PR_GetVersion");
    // Guards the access to sent[1] below: the first request met the expiry, the second is the
    // retry.
    ASSERT_EQ(sent.size(), 2u);
    // The retry carries the renewed session's ID, which later commands keep using.
    EXPECT_EQ(sent[1].param("s44D_vConnectionID"), server_->issued_ids().back());
    EXPECT_TRUE(logged("genie::soap", "Session expired (code: " + std::to_string(code) +
                                          "), attempting auto-renewal..."));
    // A further command must not renew again. That the count stays at 2 shows the renewed ID was
    // kept and not just used for the retry.
    ASSERT_TRUE(call("get_version").ok);
    EXPECT_EQ(server_->count("s44D_NewConnection"), 2u);
    // Ends this plugin while its server still exists; the next round replaces the server.
    harness_.reset();
  }
}

TEST_F(GenieCommandTest, RenewalAndRetryOutcomes) {
  start();
  connect();
  const std::string expired =
      "Genie API Error (Code: 10128): No connection open with this ID (code: 10128, operation: "
      "WS_PR_GetVersion)";
  // The renewal fails: the command fails with the first error, not the renewal's.
  server_->expire_sessions();
  // Scripted for the renewal's own login: a -9980 answer makes it fail, while the command itself
  // has already failed with 10128.
  server_->script("s44D_NewConnection",
                  FakeGenieServer::ok("s44D_NewConnection",
                                      "<s44D_vL_Error>-9980</s44D_vL_Error>"
                                      "<s44D_vConnectionID></s44D_vConnectionID>"));
  auto failed = call("get_version");
  EXPECT_EQ(failed.value["message"], expired);
  EXPECT_TRUE(logged("genie::ipc", "get_version failed: " + expired));
  // Only the first attempt was sent; a failed renewal is not followed by a retry.
  EXPECT_EQ(server_->count("WS_PR_GetVersion"), 1u);
  // The crash report too carries the first error's code, not the -9980 of the renewal.
  EXPECT_EQ(crash_->events().back()["tags"]["genie.error_code"], "10128");

  // The retry meets the expiry again: no second renewal.
  auto renewals = server_->count("s44D_NewConnection");
  // Two replies are scripted, one for the command and one for its retry. The renewal between them
  // is not scripted and succeeds.
  server_->script("WS_PR_GetVersion", version_reply(10128));
  server_->script("WS_PR_GetVersion", version_reply(10128));
  auto again = call("get_version");
  EXPECT_EQ(again.value["message"], expired);
  // One renewal more than before, although expiry was met twice.
  EXPECT_EQ(server_->count("s44D_NewConnection"), renewals + 1);

  // Any other code is no sign of expiry: no renewal, no retry.
  renewals = server_->count("s44D_NewConnection");
  // Taken afresh, because the steps above have already sent several version requests.
  auto versions = server_->count("WS_PR_GetVersion");
  server_->script("WS_PR_GetVersion", version_reply(-15773));
  auto busy = call("get_version");
  EXPECT_EQ(busy.value["error_code"], "INTEGRATION_GENIE_API_ERROR");
  EXPECT_EQ(busy.value["message"],
            "Genie API Error (Code: -15773): Web server process is busy right now (code: -15773, "
            "operation: WS_PR_GetVersion)");
  EXPECT_EQ(server_->count("s44D_NewConnection"), renewals);
  // A single request went out, so the busy answer was passed on without another try.
  EXPECT_EQ(server_->count("WS_PR_GetVersion"), versions + 1);
}

TEST_F(GenieCommandTest, ConcurrentCommandsMeetingOneExpiryShareOneRenewal) {
  start();
  connect();
  server_->expire_sessions();
  // Holding both operations lets the test decide the order: first all three commands meet the
  // expiry, then the renewal stays open while the others queue up.
  server_->hold("WS_PR_GetVersion");
  server_->hold("s44D_NewConnection");
  std::vector<std::future<shell::IpcReply>> replies;
  // start() returns a future and does not wait, which leaves three commands running at the same
  // time.
  for (int i = 0; i < 3; ++i) replies.push_back(harness_->start("get_version"));
  // All three requests are at the server before any is answered, so each was sent with the expired
  // ID.
  ASSERT_TRUE(server_->wait_held("WS_PR_GetVersion", 3));
  server_->release("WS_PR_GetVersion");
  ASSERT_TRUE(server_->wait_held("s44D_NewConnection", 1));
  // The other two wait for the running renewal instead of starting their own.
  ASSERT_TRUE(eventually([&] {
    auto lines = logs_.messages_for("genie::soap");
    // Releasing the renewal before both waiting lines appear could let it finish too early, and
    // the test would no longer exercise the waiting.
    return std::count(lines.begin(), lines.end(), "Session renewal in progress, waiting...") == 2;
  }));
  server_->release("s44D_NewConnection");
  for (auto& reply : replies) {
    auto answer = PluginHarness::wait(std::move(reply));
    EXPECT_TRUE(answer.ok) << answer.text();
  }
  EXPECT_EQ(server_->count("s44D_NewConnection"), 2u);  // the connect and one renewal
  // Three first attempts and three retries.
  EXPECT_EQ(server_->count("WS_PR_GetVersion"), 6u);
}

TEST_F(GenieCommandTest, CloseEmptiesTheStateWhateverTheServerSays) {
  start();
  connect();
  auto closed = call("close");
  ASSERT_TRUE(closed.ok) << closed.text();
  // close_session answers with a JSON null, as there is nothing to return.
  EXPECT_EQ(closed.text(), "null");
  // No polling needed here: close waits for the server's answer before it resolves, unlike the
  // background close after a second connect.
  EXPECT_TRUE(server_->open_ids().empty());
  EXPECT_TRUE(logged("genie::ipc", "Genie connection closed successfully"));

  auto again = call("close");
  // The first close took the client out of the state, so the second finds none.
  EXPECT_EQ(again.code(), kNotConnected);
  EXPECT_TRUE(logged("genie::ipc", "close called but not connected"));

  // An expired session is reported like any other code: no renewal, and the plugin is
  // disconnected all the same.
  connect();
  server_->expire_sessions();
  // Counted after the second connect, so that a renewal made by close would show up as a
  // difference.
  auto renewals = server_->count("s44D_NewConnection");
  auto expired = call("close");
  EXPECT_EQ(expired.code(), "INTEGRATION_GENIE_API_ERROR");
  EXPECT_EQ(server_->count("s44D_NewConnection"), renewals);
  // close_command empties the state before it talks to the server, so the plugin is disconnected
  // even though close itself failed.
  EXPECT_EQ(call("get_practitioners").code(), kNotConnected);
}

TEST_F(GenieCommandTest, PractitionersInTheServersOrder) {
  start();
  connect();
  auto list = call("get_practitioners");
  ASSERT_TRUE(list.ok) << list.text();
  // The whole text is compared, covering the order of the entries and of their keys. The
  // apostrophe in O'Hara must come through unchanged.
  EXPECT_EQ(list.text(), R"([{"id":1,"firstName":"Ann","lastName":"Lee"},)"
                         R"({"id":2,"firstName":"Ben","lastName":"O'Hara"}])");
  EXPECT_TRUE(logged("genie::ipc", "Returning 2 practitioners"));
}

TEST_F(GenieCommandTest, InstanceUrlFromTheLinkFile) {
  tavio::testing::TempDir dir;
  const auto file = dir / "EnginedServer.4DLink";
  GeniePluginOptions options;
  // Setting link_file keeps start() from installing its own, which yields no path. The lambda
  // holds a copy of the path, and the file need not exist yet.
  options.link_file = [file] { return std::optional<std::filesystem::path>(file); };
  start(std::move(options));
  // Ends in a colon and a space because a detail follows it, which is why the message is compared
  // by prefix below.
  constexpr const char* kUnreadable = "Genie 4DLink file unreadable; falling back to localhost: ";
  constexpr const char* kEmpty = "Genie 4DLink file yielded empty host; falling back to localhost";
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    std::string url;
    std::string warning;  // the fallback's text (prefix), empty: none
  } cases[] = {
      {"no file", std::nullopt, "https://127.0.0.1:19443", kUnreadable},
      {"host and another port", R"(<database_shortcut server_path="genie-srv:19812"/>)",
       "https://genie-srv:19443", ""},
      {"host alone", R"(<?xml version="1.0"?><!-- c --><x server_path="10.1.2.3"/>)",
       "https://10.1.2.3:19443", ""},
      {"two colons", R"(<a server_path="db.local:1:2" other="y"><b/></a>)",
       "https://db.local:19443", ""},
      {"empty value", R"(<a server_path=""/>)", "https://127.0.0.1:19443", kEmpty},
      {"port only", R"(<a server_path=":19812"/>)", "https://127.0.0.1:19443", kEmpty},
      {"no attribute", R"(<a host="x"/>)", "https://127.0.0.1:19443", kEmpty},
      {"not XML", "server_path=x", "https://127.0.0.1:19443", kEmpty},
      {"not UTF-8", "<a server_path=\"h\xff\"/>", "https://127.0.0.1:19443", kUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file, so the case before it cannot influence the result. Removing
    // a file that is not there is no error.
    std::filesystem::remove(file);
    if (c.content) dir.write_file("EnginedServer.4DLink", *c.content);
    auto before = crash_->events().size();
    auto answer = call("get_instance_url");
    // A missing or unreadable file is no failure for the caller: the command still answers with
    // the fallback address.
    ASSERT_TRUE(answer.ok) << answer.text();
    EXPECT_EQ(answer.value, c.url);
    EXPECT_TRUE(logged("genie::ipc", "Resolved Genie instance URL: " + c.url));
    auto events = crash_->events();
    if (c.warning.empty()) {
      // A host read from the file must report nothing at all; only a fallback leaves an event.
      EXPECT_EQ(events.size(), before);
    } else {
      ASSERT_EQ(events.size(), before + 1);
      EXPECT_EQ(events.back()["level"], "warning");
      EXPECT_TRUE(events.back()["message"].get<std::string>().starts_with(c.warning));
    }
  }
  // A host that could steer the address elsewhere is refused rather than used.
  dir.write_file("EnginedServer.4DLink", R"(<a server_path="evil.example/x?@10.0.0.1:1"/>)");
  // The command fails here. It does not take the localhost fallback that an unreadable file or an
  // empty host gets.
  auto refused = call("get_instance_url");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.code(), "INTEGRATION_GENIE_INVALID_INPUT");
}

}  // namespace
}  // namespace tavio::genie::test
