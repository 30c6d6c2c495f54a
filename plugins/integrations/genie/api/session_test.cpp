// Session renewal: single flight across copies and facades, one retry, failure and
// cancellation paths, and close racing an operation in flight.

#include "plugins/integrations/genie/api/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "plugins/integrations/genie/api/connection.h"
#include "plugins/integrations/genie/api/crash_reports.h"
#include "plugins/integrations/genie/api/patient.h"
#include "plugins/integrations/genie/api/soap_transport.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/genie/fake_genie_server.h"
#include "testing/log_capture.h"

namespace tavio::genie {
namespace {

using boost::asio::awaitable;
using tavio::testing::FakeGenieServer;
using VersionResult = std::expected<float, GenieError>;

class Breadcrumbs : public CrashReports {
 public:
  void capture_message(CrashLevel, std::string message, std::vector<CrashTag>) override {
    std::lock_guard lock(mu);
    events.push_back(std::move(message));
  }
  void add_breadcrumb(std::string category, CrashLevel, std::string message) override {
    std::lock_guard lock(mu);
    crumbs.push_back(category + ": " + message);
  }
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<std::string> crumbs;
};

class SessionRenewalTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::vector<std::string> secrets = {server_.options().password};
    for (const auto& id : server_.issued_ids()) secrets.push_back(id);
    for (const auto& record : logs_.records()) {
      for (const auto& s : secrets) {
        EXPECT_EQ(record.message.find(s), std::string::npos) << "secret on " << record.target;
      }
    }
  }

  GenieClient connected_client() {
    GenieSettings settings;
    settings.xmlns = server_.options().xmlns;
    settings.crash_reports = crash_;
    auto client = GenieClient::create(server_.url(), server_.options().sender,
                                      server_.options().password, settings);
    EXPECT_TRUE(client);
    auto id = runtime_.block_on([&]() -> awaitable<std::expected<std::string, GenieError>> {
      co_return co_await client->connect();
    });
    EXPECT_TRUE(id);
    return *client;
  }

  static awaitable<VersionResult> version_with_renewal(GenieClient client) {
    // Named, not a temporary in the co_await expression (see with_session_renewal).
    std::function<awaitable<VersionResult>()> attempt = [client]() -> awaitable<VersionResult> {
      co_return co_await client.get_version();
    };
    co_return co_await with_session_renewal<float>(client.soap(), std::move(attempt));
  }

  std::size_t count_logged(std::string_view line) const {
    auto all = logs_.messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), std::string(line)));
  }

  FakeGenieServer server_;
  tavio::testing::LogCapture logs_{"trace"};
  runtime::Runtime runtime_{runtime::Runtime::Options{.worker_threads = 4}};
  std::shared_ptr<Breadcrumbs> crash_ = std::make_shared<Breadcrumbs>();
};

TEST_F(SessionRenewalTest, ConcurrentExpiriesShareOneRenewal) {
  auto client = connected_client();
  server_.expire_sessions();
  // All three meet the expired session before any renewal can end.
  server_.hold("s44D_NewConnection");
  std::vector<runtime::JoinHandle<VersionResult>> calls;
  for (int i = 0; i < 3; ++i) calls.push_back(runtime_.spawn(version_with_renewal(client)));
  ASSERT_TRUE(server_.wait_held("s44D_NewConnection", 1));
  for (int i = 0; i < 200 && count_logged("Session renewal in progress, waiting...") < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(count_logged("Session renewal in progress, waiting..."), 2u);
  server_.release("s44D_NewConnection");

  for (auto& call : calls) {
    auto joined = runtime_.block_on(call.join());
    ASSERT_TRUE(joined);
    ASSERT_TRUE(*joined) << joined->error().message();
    EXPECT_EQ(**joined, 19.3f);
  }
  EXPECT_EQ(server_.count("s44D_NewConnection"), 2u);  // connect, then the one renewal
  auto versions = server_.requests_for("WS_PR_GetVersion");
  ASSERT_EQ(versions.size(), 6u);
  auto renewed_id = server_.issued_ids().at(1);
  std::size_t with_new_id = 0;
  for (const auto& r : versions) with_new_id += r.param("s44D_vConnectionID") == renewed_id;
  EXPECT_EQ(with_new_id, 3u);
  EXPECT_EQ(count_logged("Attempting automatic session renewal..."), 1u);
  EXPECT_EQ(count_logged("Renewal completed by another task"), 2u);
  EXPECT_EQ(count_logged("Session expired (code: 10128), attempting auto-renewal..."), 3u);
  EXPECT_EQ(count_logged("Retrying request with renewed session..."), 3u);
  EXPECT_EQ(count_logged("Renewal handler: session renewed successfully"), 1u);
  EXPECT_EQ(count_logged("Getting Genie version..."), 6u);
  std::lock_guard lock(crash_->mu);
  EXPECT_EQ(crash_->crumbs,
            (std::vector<std::string>{"genie.session: Session expired, attempting renewal",
                                      "genie.session: Session renewed successfully"}));
  EXPECT_TRUE(crash_->events.empty());
}

TEST_F(SessionRenewalTest, AFacadeAndTheClientShareTheRenewal) {
  auto client = connected_client();
  PatientApi patients(client);
  server_.expire_sessions();
  server_.hold("s44D_NewConnection");
  auto through_client = runtime_.spawn(version_with_renewal(client));
  ASSERT_TRUE(server_.wait_held("s44D_NewConnection", 1));
  auto through_facade = runtime_.spawn(patients.soap().renew_session_shared());
  for (int i = 0; i < 200 && count_logged("Session renewal in progress, waiting...") < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(count_logged("Session renewal in progress, waiting..."), 1u);
  server_.release("s44D_NewConnection");
  auto result = runtime_.block_on(through_client.join());
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(runtime_.block_on(through_facade.join()), true);
  auto id = runtime_.block_on(patients.read_connection_id());
  EXPECT_EQ(id, server_.issued_ids().at(1));
  EXPECT_EQ(server_.count("s44D_NewConnection"), 2u);
}

TEST_F(SessionRenewalTest, RenewalOutcomes) {
  struct Case {
    const char* name;
    std::vector<FakeGenieServer::Reply> renewals;  // scripted s44D_NewConnection replies
    std::vector<FakeGenieServer::Reply> versions;  // scripted WS_PR_GetVersion replies
    std::optional<std::int32_t> final_code;        // nothing: success
    std::size_t version_requests;
    std::size_t renewal_requests;
  };
  auto code_reply = [](const char* op, int code) {
    return FakeGenieServer::ok(op, "<s44D_vL_Error>" + std::to_string(code) +
                                       "</s44D_vL_Error><s44D_vR_Version>0</s44D_vR_Version>");
  };
  Case cases[] = {
      {"renewed, retried, succeeded",
       {},
       {code_reply("WS_PR_GetVersion", -15777)},
       std::nullopt,
       2,
       1},
      {"renewal refused: the first error stands",
       {FakeGenieServer::ok("s44D_NewConnection",
                            "<s44D_vL_Error>-9980</s44D_vL_Error><s44D_vConnectionID/>")},
       {code_reply("WS_PR_GetVersion", 10128)},
       10128,
       1,
       1},
      {"retry expired again: no second renewal",
       {},
       {code_reply("WS_PR_GetVersion", 10128), code_reply("WS_PR_GetVersion", -15777)},
       -15777,
       2,
       1},
      {"busy is not expiry", {}, {code_reply("WS_PR_GetVersion", -15773)}, -15773, 1, 0},
  };
  for (auto& c : cases) {
    logs_.clear();
    auto client = connected_client();
    auto before_versions = server_.count("WS_PR_GetVersion");
    auto before_renewals = server_.count("s44D_NewConnection");
    for (auto& r : c.renewals) server_.script("s44D_NewConnection", r);
    for (auto& r : c.versions) server_.script("WS_PR_GetVersion", r);
    {
      std::lock_guard lock(crash_->mu);
      crash_->events.clear();
      crash_->crumbs.clear();
    }
    auto result = runtime_.block_on(version_with_renewal(client));
    EXPECT_EQ(server_.count("WS_PR_GetVersion") - before_versions, c.version_requests) << c.name;
    EXPECT_EQ(server_.count("s44D_NewConnection") - before_renewals, c.renewal_requests) << c.name;
    std::lock_guard lock(crash_->mu);
    if (!c.final_code) {
      EXPECT_TRUE(result) << c.name;
      EXPECT_TRUE(crash_->events.empty());
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().api_code(), c.final_code) << c.name;
    // Reported exactly once, with the error that is returned.
    auto messages = logs_.messages();
    auto reports = std::count_if(messages.begin(), messages.end(), [](const std::string& l) {
      return l.starts_with("Genie API error (code: ");
    });
    EXPECT_EQ(reports, 1) << c.name;
    EXPECT_EQ(crash_->events.size(), 1u) << c.name;
  }
}

TEST_F(SessionRenewalTest, AFailedRenewalIsLoggedAndBreadcrumbed) {
  auto client = connected_client();
  server_.script("WS_PR_GetVersion", FakeGenieServer::ok("WS_PR_GetVersion",
                                                         "<s44D_vL_Error>10128</s44D_vL_Error>"
                                                         "<s44D_vR_Version>0</s44D_vR_Version>"));
  server_.script("s44D_NewConnection",
                 FakeGenieServer::ok("s44D_NewConnection",
                                     "<s44D_vL_Error>-9980</s44D_vL_Error><s44D_vConnectionID/>"));
  auto result = runtime_.block_on(version_with_renewal(client));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().api_code(), 10128);
  const std::string failure =
      "Session renewal failed: Genie API Error (Code: -9980): Invalid password supplied (code: "
      "-9980, operation: s44D_NewConnection)";
  EXPECT_EQ(count_logged("Renewal handler: NewConnection failed with error code: -9980"), 1u);
  EXPECT_EQ(count_logged(failure), 1u);
  std::lock_guard lock(crash_->mu);
  EXPECT_EQ(crash_->crumbs.back(), "genie.session: " + failure);
  // The cells still hold the first ID.
  EXPECT_EQ(runtime_.block_on(client.current_connection_id()), server_.issued_ids().at(0));
}

TEST_F(SessionRenewalTest, AWaiterRetriesOnceEvenWhenTheRenewalFailed) {
  auto client = connected_client();
  server_.expire_sessions();
  server_.hold("s44D_NewConnection");
  server_.script("s44D_NewConnection",
                 FakeGenieServer::ok("s44D_NewConnection",
                                     "<s44D_vL_Error>-9978</s44D_vL_Error><s44D_vConnectionID/>"));
  auto first = runtime_.spawn(version_with_renewal(client));
  ASSERT_TRUE(server_.wait_held("s44D_NewConnection", 1));
  auto second = runtime_.spawn(version_with_renewal(client));
  for (int i = 0; i < 200 && count_logged("Session renewal in progress, waiting...") < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  server_.release("s44D_NewConnection");
  auto a = runtime_.block_on(first.join());
  auto b = runtime_.block_on(second.join());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->error().api_code(), 10128);  // the renewer: first error, no retry
  EXPECT_EQ(b->error().api_code(), 10128);  // the waiter: retried with the old ID
  EXPECT_EQ(server_.count("WS_PR_GetVersion"), 3u);
  EXPECT_EQ(server_.count("s44D_NewConnection"), 2u);
}

TEST_F(SessionRenewalTest, AnAbortedRenewalFreesTheNextOne) {
  auto client = connected_client();
  server_.expire_sessions();
  server_.hold("s44D_NewConnection");
  auto renewer = runtime_.spawn(version_with_renewal(client));
  ASSERT_TRUE(server_.wait_held("s44D_NewConnection", 1));
  auto waiter = runtime_.spawn(version_with_renewal(client));
  for (int i = 0; i < 200 && count_logged("Session renewal in progress, waiting...") < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(client.soap().renewal != nullptr);
  EXPECT_TRUE(client.soap().renewal->in_progress());
  renewer.abort();
  // The HTTP client turns the abort into a cancelled request, so the task may end with that
  // error rather than as cancelled; either way it did not succeed and the renewal is over.
  auto aborted = runtime_.block_on(renewer.join());
  if (aborted) {
    EXPECT_FALSE(*aborted);
  }
  EXPECT_FALSE(client.soap().renewal->in_progress());
  server_.release("s44D_NewConnection");
  // The waiter was woken and retried; a later expiry renews afresh instead of waiting forever.
  auto waited = runtime_.block_on(waiter.join());
  ASSERT_TRUE(waited);
  server_.expire_sessions();
  auto later = runtime_.block_on(version_with_renewal(client));
  EXPECT_TRUE(later) << later.error().message();
}

TEST_F(SessionRenewalTest, CloseDuringARenewalKeepsTheClientClosed) {
  auto client = connected_client();
  server_.expire_sessions();
  server_.hold("s44D_NewConnection");
  auto in_flight = runtime_.spawn(version_with_renewal(client));
  ASSERT_TRUE(server_.wait_held("s44D_NewConnection", 1));
  auto closed = runtime_.block_on(client.close());
  EXPECT_FALSE(closed);  // the server had already forgotten the ID
  server_.release("s44D_NewConnection");
  auto result = runtime_.block_on(in_flight.join());
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().api_code(), 10128);
  EXPECT_EQ(runtime_.block_on(client.current_connection_id()).error().kind(),
            GenieError::Kind::NotConnected);
  EXPECT_EQ(runtime_.block_on(PatientApi(client).read_connection_id()).error().kind(),
            GenieError::Kind::NotConnected);
  EXPECT_EQ(server_.count("WS_PR_GetVersion"), 1u);
}

TEST(RenewalGuardTest, ARenewerCancelledMidRenewalFreesTheFlagAndItsWaiters) {
  runtime::Runtime rt;
  tavio::testing::LogCapture logs;
  SoapClient soap;
  soap.renewal = std::make_shared<RenewalState>();
  soap.renewal_handler = std::make_shared<RenewalHandlerCell>();
  std::atomic<int> calls = 0;
  soap.renewal_handler->set([&calls]() -> awaitable<std::expected<std::string, GenieError>> {
    if (calls++ == 0) co_await runtime::sleep(std::chrono::hours(1));
    co_return "renewed";
  });
  auto renewer = rt.spawn(soap.renew_session_shared());
  for (int i = 0; i < 400 && !soap.renewal->in_progress(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(soap.renewal->in_progress());
  auto waiter = rt.spawn(soap.renew_session_shared());
  for (int i = 0; i < 400 && !logs.contains("Session renewal in progress, waiting..."); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  renewer.abort();
  auto aborted = rt.block_on(renewer.join());
  ASSERT_FALSE(aborted);
  EXPECT_TRUE(aborted.error().is_cancelled());
  EXPECT_FALSE(soap.renewal->in_progress());
  EXPECT_EQ(rt.block_on(waiter.join()), true);
  // The next expiry renews afresh instead of waiting for a renewal that will never end.
  EXPECT_TRUE(rt.block_on(soap.renew_session_shared()));
  EXPECT_EQ(calls.load(), 2);
}

// --- with a transport of the test's own -------------------------------------------------

GenieSettings test_settings() {
  GenieSettings settings;
  settings.xmlns = "urn:t";
  return settings;
}

class ScriptedTransport : public SoapTransport {
 public:
  awaitable<std::expected<SoapHttpReply, SoapTransportError>> post(
      SoapHttpRequest request) override {
    std::lock_guard lock(mu);
    actions.push_back(request.soap_action);
    if (replies.empty()) {
      co_return std::unexpected(SoapTransportError{SoapTransportError::Stage::send, "no reply"});
    }
    auto next = std::move(replies.front());
    replies.pop_front();
    co_return next;
  }
  std::mutex mu;
  std::vector<std::string> actions;
  std::deque<std::expected<SoapHttpReply, SoapTransportError>> replies;
};

TEST(GenieClientLifetimeTest, DroppingEveryCopyFreesTheTransport) {
  runtime::Runtime rt;
  auto transport = std::make_shared<ScriptedTransport>();
  std::weak_ptr<ScriptedTransport> watch = transport;
  auto reply = [](const std::string& children) {
    return SoapHttpReply{200, "text/xml",
                         FakeGenieServer::response_envelope("s44D_NewConnection", children)};
  };
  transport->replies.push_back(
      reply("<s44D_vL_Error>0</s44D_vL_Error><s44D_vConnectionID>A</s44D_vConnectionID>"));
  transport->replies.push_back(
      reply("<s44D_vL_Error>10128</s44D_vL_Error><s44D_vR_Version>0</s44D_vR_Version>"));
  transport->replies.push_back(
      reply("<s44D_vL_Error>0</s44D_vL_Error><s44D_vConnectionID>B</s44D_vConnectionID>"));
  transport->replies.push_back(
      reply("<s44D_vL_Error>0</s44D_vL_Error><s44D_vR_Version>3</s44D_vR_Version>"));
  {
    auto client =
        GenieClient::with_transport("http://127.0.0.1:9", "s", "p", test_settings(), transport);
    transport.reset();
    auto version = rt.block_on([&]() -> awaitable<VersionResult> {
      EXPECT_TRUE(co_await client.connect());
      std::function<awaitable<VersionResult>()> attempt = [client]() -> awaitable<VersionResult> {
        co_return co_await client.get_version();
      };
      co_return co_await with_session_renewal<float>(client.soap(), std::move(attempt));
    });
    EXPECT_EQ(version, 3.0f);
    EXPECT_EQ(rt.block_on(client.current_connection_id()), "B");
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

TEST(GenieClientLifetimeTest, ABodyThatCannotBeReadIsANetworkErrorWithoutItsOwnLogLine) {
  runtime::Runtime rt;
  tavio::testing::LogCapture logs;
  auto transport = std::make_shared<ScriptedTransport>();
  transport->replies.push_back(
      std::unexpected(SoapTransportError{SoapTransportError::Stage::body, "connection dropped"}));
  auto client =
      GenieClient::with_transport("http://127.0.0.1:9", "s", "p", test_settings(), transport);
  auto id = rt.block_on(client.connect());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), GenieError::network("connection dropped"));
  EXPECT_FALSE(logs.contains("HTTP request failed"));
}

TEST(GenieClientLifetimeTest, WithoutARenewalHandlerTheFirstErrorStands) {
  runtime::Runtime rt;
  tavio::testing::LogCapture logs;
  SoapClient bare;  // no handler, no renewal state
  int attempts = 0;
  auto result = rt.block_on(
      with_session_renewal<int>(bare, [&]() -> awaitable<std::expected<int, GenieError>> {
        ++attempts;
        co_return std::unexpected(GenieError::api_error(10128, "m"));
      }));
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(result.error().api_code(), 10128);
  EXPECT_TRUE(logs.contains("Genie API error (code: 10128): m"));
  EXPECT_FALSE(logs.contains("Attempting automatic session renewal..."));
}

TEST(IsSessionExpiredTest, OnlyTheTwoCodes) {
  EXPECT_TRUE(is_session_expired(GenieError::api_error(10128, "")));
  EXPECT_TRUE(is_session_expired(GenieError::api_error(-15777, "")));
  for (auto e : {GenieError::api_error(-10128, ""), GenieError::api_error(-15773, ""),
                 GenieError::not_connected(), GenieError::network("10128"),
                 GenieError::payload_not_found()}) {
    EXPECT_FALSE(is_session_expired(e)) << e.message();
  }
}

}  // namespace
}  // namespace tavio::genie
