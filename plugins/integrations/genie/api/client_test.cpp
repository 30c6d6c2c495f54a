// The Genie client against the fake Genie server over real HTTP(S) on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "base/log_escape.h"
#include "plugins/integrations/genie/api/connection.h"
#include "plugins/integrations/genie/api/crash_reports.h"
#include "plugins/integrations/genie/api/patient.h"
#include "plugins/integrations/genie/api/session.h"
#include "plugins/integrations/genie/api/soap_transport.h"
#include "plugins/integrations/genie/api/state.h"
#include "runtime/runtime.h"
#include "testing/genie/fake_genie_server.h"
#include "testing/log_capture.h"

namespace tavio::genie {
namespace {

using boost::asio::awaitable;
using tavio::testing::FakeGenieServer;

template <typename T>
std::optional<GenieError::Kind> error_kind(const std::expected<T, GenieError>& result) {
  if (result) return std::nullopt;
  return result.error().kind();
}

class RecordingCrashReports : public CrashReports {
 public:
  void capture_message(CrashLevel, std::string message, std::vector<CrashTag> tags) override {
    std::lock_guard lock(mu);
    texts.push_back(message);
    for (auto& t : tags) texts.push_back(t.key + "=" + t.value);
    ++events;
  }
  void add_breadcrumb(std::string category, CrashLevel, std::string message) override {
    std::lock_guard lock(mu);
    texts.push_back(category);
    breadcrumbs.push_back(std::move(message));
  }
  std::mutex mu;
  std::vector<std::string> texts;
  std::vector<std::string> breadcrumbs;
  int events = 0;
};

// Every test runs with a trace-level log capture; at its end no log line and nothing sent to
// the crash-report service may hold the password or any connection ID the server issued, and
// the crash reports never hold the sender's name.
class GenieClientTest : public ::testing::Test {
 protected:
  void TearDown() override { expect_no_secrets(); }

  void expect_no_secrets() {
    std::vector<std::string> log_secrets = {server_->options().password};
    for (const auto& id : server_->issued_ids()) log_secrets.push_back(id);
    for (const auto& s : log_secrets) EXPECT_EQ(logs_.first_mention(s), std::nullopt);
    auto crash_secrets = log_secrets;
    crash_secrets.push_back(server_->options().sender);
    std::lock_guard lock(crash_->mu);
    for (const auto& text : crash_->texts) {
      for (const auto& s : crash_secrets) EXPECT_EQ(text.find(s), std::string::npos) << text;
    }
    for (const auto& text : crash_->breadcrumbs) {
      for (const auto& s : crash_secrets) EXPECT_EQ(text.find(s), std::string::npos) << text;
    }
  }

  void use_server(FakeGenieServer::Options options) {
    server_ = std::make_unique<FakeGenieServer>(std::move(options));
  }

  GenieSettings settings() const {
    GenieSettings s;
    s.xmlns = server_->options().xmlns;
    s.crash_reports = crash_;
    return s;
  }

  GenieClient make_client(std::optional<std::string> password = std::nullopt,
                          std::optional<std::string> url = std::nullopt) {
    auto client = GenieClient::create(url.value_or(server_->url()), server_->options().sender,
                                      password.value_or(server_->options().password), settings());
    EXPECT_TRUE(client) << client.error().message();
    return *client;
  }

  template <typename F>
  auto run(F f) {
    return runtime_.block_on(std::move(f));
  }

  GenieClient connected_client() {
    auto client = make_client();
    auto id = run([&]() -> awaitable<std::expected<std::string, GenieError>> {
      co_return co_await client.connect();
    });
    EXPECT_TRUE(id) << id.error().message();
    return client;
  }

  std::vector<std::string> lines(std::string_view target) const {
    return logs_.messages_for(target);
  }
  bool logged(std::string_view target, std::string_view line) const {
    auto all = lines(target);
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  std::size_t count_logged(std::string_view line) const {
    auto all = logs_.messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), std::string(line)));
  }

  tavio::testing::LogCapture logs_{"trace"};
  runtime::Runtime runtime_{runtime::Runtime::Options{.worker_threads = 4}};
  std::shared_ptr<RecordingCrashReports> crash_ = std::make_shared<RecordingCrashReports>();
  std::unique_ptr<FakeGenieServer> server_ = std::make_unique<FakeGenieServer>();
};

// --- the exchange ------------------------------------------------------------------------

TEST_F(GenieClientTest, ConnectSendsTheExactEnvelopeAndStoresTheId) {
  auto client = make_client();
  auto id = run([&]() -> awaitable<std::expected<std::string, GenieError>> {
    co_return co_await client.connect();
  });
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(server_->issued_ids(), std::vector<std::string>{*id});
  EXPECT_TRUE(server_->mismatches().empty()) << server_->mismatches().front();
  auto sent = server_->requests_for("s44D_NewConnection");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/4DSOAP/DOC");
  EXPECT_EQ(sent[0].soap_action, "Genie_WebService#s44D_NewConnection");
  EXPECT_EQ(sent[0].content_type, "text/xml; charset=utf-8");
  // The password travels escaped, byte for byte as written.
  EXPECT_NE(sent[0].body.find("<s44D_vT_Password>Pa55-w0rd&amp;&lt;mine&gt;</s44D_vT_Password>"),
            std::string::npos);
  EXPECT_EQ(sent[0].param("s44D_vT_Password"), server_->options().password);

  auto current = run([&]() -> awaitable<std::expected<std::string, GenieError>> {
    co_return co_await client.current_connection_id();
  });
  EXPECT_EQ(current, *id);
  EXPECT_TRUE(logged("genie::connection", "Establishing new session..."));
  EXPECT_TRUE(logged("genie::connection", "Session established, connection ID created"));
  auto masked = sent[0].body;
  auto from = masked.find("<s44D_vT_Password>") + std::string_view("<s44D_vT_Password>").size();
  masked.replace(from, masked.find("</s44D_vT_Password>") - from, "***");
  // One record is one line: the body's line ends are logged as escapes.
  EXPECT_TRUE(logged("genie::soap", "Request body: " + log::escape_control_characters(masked)));
  // The reply's ID is masked in the trace line.
  auto responses = lines("genie::soap");
  EXPECT_TRUE(std::any_of(responses.begin(), responses.end(), [](const std::string& l) {
    return l.starts_with("Response body: ") &&
           l.find("<s44D_vConnectionID xsi:type=\"xsd:string\">***</s44D_vConnectionID>") !=
               std::string::npos;
  }));
}

TEST_F(GenieClientTest, RequestsOfTheClientsOwnOperationsAreByteExact) {
  auto client = connected_client();
  auto id = server_->issued_ids().at(0);
  run([&]() -> awaitable<void> {
    EXPECT_TRUE(co_await client.get_version());
    EXPECT_TRUE(co_await client.get_practitioners());
    EXPECT_TRUE(co_await client.close());
  });
  EXPECT_TRUE(server_->mismatches().empty());
  const std::string ns = "http://genie.test/webservice";
  auto element = [&](const char* op) { return server_->requests_for(op).at(0).body; };
  auto wrap = [](const std::string& e) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n            <soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n                "
           "<soap:Body>\n                    " +
           e + "\n                </soap:Body>\n            </soap:Envelope>";
  };
  EXPECT_EQ(element("WS_PR_GetVersion"),
            wrap("<WS_PR_GetVersion xmlns=\"" + ns + "\"><s44D_vConnectionID>" + id +
                 "</s44D_vConnectionID></WS_PR_GetVersion>"));
  EXPECT_EQ(element("WS_PR_GetDrs"),
            wrap("<WS_PR_GetDrs xmlns=\"" + ns +
                 "\"><s44D_vT_Sender/><s44D_vT_Password/><s44D_vConnectionID>" + id +
                 "</s44D_vConnectionID></WS_PR_GetDrs>"));
  EXPECT_EQ(element("s44D_CloseConnection"),
            wrap("<s44D_CloseConnection xmlns=\"" + ns + "\"><s44D_vConnectionID>" + id +
                 "</s44D_vConnectionID></s44D_CloseConnection>"));
  EXPECT_EQ(server_->requests_for("WS_PR_GetVersion").at(0).soap_action,
            "Genie_WebService#WS_PR_GetVersion");
}

TEST_F(GenieClientTest, PayloadCasesOverHttp) {
  struct Case {
    const char* name;
    FakeGenieServer::Reply reply;
    std::optional<GenieError::Kind> error;  // nothing: the version is read
  } cases[] = {
      {"500 with a SOAP fault",
       {500, "text/xml; charset=utf-8",
        "<SOAP-ENV:Envelope><SOAP-ENV:Body><SOAP-ENV:Fault><faultstring>x</faultstring>"
        "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>"},
       GenieError::Kind::PayloadNotFound},
      {"500 with a response element",
       {500, "text/xml; charset=utf-8",
        FakeGenieServer::response_envelope(
            "WS_PR_GetVersion",
            "<s44D_vL_Error>0</s44D_vL_Error><s44D_vR_Version>7</s44D_vR_Version>")},
       std::nullopt},
      {"empty body", {200, "text/xml; charset=utf-8", ""}, GenieError::Kind::PayloadNotFound},
      {"self-closing response",
       {200, "text/xml", "<soap:Envelope><soap:Body><ns1:R/></soap:Body></soap:Envelope>"},
       GenieError::Kind::PayloadNotFound},
      {"attributes on the body",
       {200, "text/xml",
        "<soap:Body xmlns:soap=\"s\"><ns1:R><s44D_vL_Error>0</s44D_vL_Error></ns1:R></soap:Body>"},
       GenieError::Kind::PayloadNotFound},
      {"attributes on the response and its children",
       {200, "text/xml",
        "<soap:Body><ns1:R a=\"1\"><s44D_vL_Error b=\"2\">0</s44D_vL_Error>"
        "<s44D_vR_Version unit=\"v\">7</s44D_vR_Version></ns1:R></soap:Body>"},
       std::nullopt},
      {"version missing although the code is not 0",
       {200, "text/xml",
        FakeGenieServer::response_envelope("WS_PR_GetVersion",
                                           "<s44D_vL_Error>10128</s44D_vL_Error>")},
       GenieError::Kind::XmlDeserialize},
  };
  auto client = connected_client();
  for (const auto& c : cases) {
    server_->script("WS_PR_GetVersion", c.reply);
    auto version = run([&]() -> awaitable<std::expected<float, GenieError>> {
      co_return co_await client.get_version();
    });
    if (c.error) {
      ASSERT_FALSE(version) << c.name;
      EXPECT_EQ(version.error().kind(), *c.error) << c.name << ": " << version.error().message();
    } else {
      ASSERT_TRUE(version) << c.name << ": " << version.error().message();
      EXPECT_EQ(*version, 7.0f);
    }
  }
}

TEST_F(GenieClientTest, AnInstanceUrlEndingInASlashMeetsTheServersHtml404) {
  auto client = make_client(std::nullopt, server_->url() + "/");
  auto id = run([&]() -> awaitable<std::expected<std::string, GenieError>> {
    co_return co_await client.connect();
  });
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind(), GenieError::Kind::PayloadNotFound);
  EXPECT_EQ(server_->requests().at(0).path, "//4DSOAP/DOC");
  EXPECT_TRUE(logged("genie::soap", "Response status: 404 Not Found, body_length=48 bytes"));
}

TEST_F(GenieClientTest, TransportFailuresAreNetworkErrors) {
  int closed_port = 0;
  {
    FakeGenieServer gone;
    closed_port = gone.port();
  }
  for (const std::string& url :
       {"http://127.0.0.1:" + std::to_string(closed_port), std::string("not a url")}) {
    logs_.clear();
    auto client = make_client(std::nullopt, url);
    auto id = run([&]() -> awaitable<std::expected<std::string, GenieError>> {
      co_return co_await client.connect();
    });
    ASSERT_FALSE(id) << url;
    EXPECT_EQ(id.error().kind(), GenieError::Kind::Network) << url;
    auto soap = lines("genie::soap");
    EXPECT_TRUE(std::any_of(soap.begin(), soap.end(), [](const std::string& l) {
      return l.starts_with("HTTP request failed: ");
    })) << url;
  }
}

TEST_F(GenieClientTest, BodiesAreDecodedByTheirCharset) {
  struct Case {
    const char* content_type;
    std::string raw_id;
    std::string sent_back;  // the ID as the next request carries it (UTF-8)
  } cases[] = {
      {"text/xml; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"text/xml; charset=utf-8",
       "ab\xFF"
       "c",
       "ab\xEF\xBF\xBD"
       "c"},
      {"text/xml", "x\xC3\xA9\xE2\x82", "x\xC3\xA9\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto client = make_client();
    server_->script(
        "s44D_NewConnection",
        {200, c.content_type,
         FakeGenieServer::response_envelope("s44D_NewConnection",
                                            "<s44D_vL_Error>0</s44D_vL_Error><s44D_vConnectionID>" +
                                                c.raw_id + "</s44D_vConnectionID>")});
    server_->script("WS_PR_GetVersion",
                    FakeGenieServer::ok("WS_PR_GetVersion",
                                        "<s44D_vL_Error>0</s44D_vL_Error>"
                                        "<s44D_vR_Version>1</s44D_vR_Version>"));
    run([&]() -> awaitable<void> {
      EXPECT_TRUE(co_await client.connect());
      EXPECT_TRUE(co_await client.get_version());
    });
    EXPECT_EQ(server_->requests_for("WS_PR_GetVersion").back().param("s44D_vConnectionID"),
              c.sent_back)
        << c.content_type;
  }
}

// --- TLS ---------------------------------------------------------------------------------

TEST_F(GenieClientTest, AnUnverifiableCertificateNeedsTheClientsTrust) {
  use_server({.tls = true});
  auto untrusting = make_client();
  auto refused = run([&]() -> awaitable<std::expected<std::string, GenieError>> {
    co_return co_await untrusting.connect();
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), GenieError::Kind::Network);
  EXPECT_EQ(server_->count("s44D_NewConnection"), 0u);

  auto trusting_settings = settings();
  trusting_settings.trust_server_certificate = true;
  auto trusting = GenieClient::create(server_->url(), server_->options().sender,
                                      server_->options().password, trusting_settings);
  ASSERT_TRUE(trusting);
  auto id = run([&]() -> awaitable<std::expected<std::string, GenieError>> {
    co_return co_await trusting->connect();
  });
  EXPECT_TRUE(id) << id.error().message();
  auto warnings = logs_.records();
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const log::Record& r) {
    return r.level == log::Level::warn && r.target == "genie::connection" &&
           r.message.find("127.0.0.1") != std::string::npos;
  }));

  // The trust of one client does not leak to another client of the same process.
  auto again = make_client();
  auto still_refused = run([&]() -> awaitable<std::expected<std::string, GenieError>> {
    co_return co_await again.connect();
  });
  ASSERT_FALSE(still_refused);
  EXPECT_EQ(still_refused.error().kind(), GenieError::Kind::Network);
}

// --- session -----------------------------------------------------------------------------

TEST_F(GenieClientTest, ConnectRefusedForAWrongPasswordLeavesTheClientClosed) {
  auto client = make_client("wrong");
  auto id = run([&]() -> awaitable<std::expected<std::string, GenieError>> {
    co_return co_await client.connect();
  });
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(),
            "Genie API Error (Code: -9980): Invalid password supplied (code: -9980, operation: "
            "s44D_NewConnection)");
  EXPECT_TRUE(logged("genie::connection", "NewConnection failed with error code: -9980"));
  run([&]() -> awaitable<void> {
    auto current = co_await client.current_connection_id();
    EXPECT_EQ(current.error().kind(), GenieError::Kind::NotConnected);
  });
}

TEST_F(GenieClientTest, ConnectReplyShapes) {
  struct Case {
    const char* children;
    std::optional<std::string> id;  // nothing: XmlDeserialize
  } cases[] = {
      {"<s44D_vConnectionID>ID-2</s44D_vConnectionID><x>1</x><s44D_vL_Error>0</s44D_vL_Error>",
       "ID-2"},
      {"<s44D_vL_Error>0</s44D_vL_Error><s44D_vConnectionID></s44D_vConnectionID>", ""},
      {"<s44D_vL_Error>0</s44D_vL_Error>", std::nullopt},
      {"<s44D_vL_Error>-9980</s44D_vL_Error>", std::nullopt},
  };
  for (const auto& c : cases) {
    auto client = make_client();
    server_->script("s44D_NewConnection", FakeGenieServer::ok("s44D_NewConnection", c.children));
    run([&]() -> awaitable<void> {
      auto id = co_await client.connect();
      auto current = co_await client.current_connection_id();
      if (c.id) {
        EXPECT_EQ(id, *c.id) << c.children;
        // An empty ID still counts as an open session.
        EXPECT_EQ(current, *c.id);
      } else {
        EXPECT_FALSE(id);
        EXPECT_EQ(error_kind(id), GenieError::Kind::XmlDeserialize) << c.children;
        EXPECT_FALSE(current);
      }
    });
  }
}

TEST_F(GenieClientTest, CloseEndsTheSessionForEveryCopyAndOnlyOnce) {
  auto client = connected_client();
  auto copy = client;
  PatientApi patients(client);
  run([&]() -> awaitable<void> {
    EXPECT_TRUE(co_await copy.close());
    auto second = co_await client.close();
    EXPECT_EQ(second, std::unexpected(GenieError::not_connected()));
    // Both cells are empty: the client's own operations and the facades alike.
    EXPECT_EQ((co_await client.get_version()).error().kind(), GenieError::Kind::NotConnected);
    EXPECT_EQ((co_await patients.read_connection_id()).error().kind(),
              GenieError::Kind::NotConnected);
  });
  EXPECT_EQ(server_->count("s44D_CloseConnection"), 1u);
  EXPECT_EQ(server_->count("WS_PR_GetVersion"), 0u);
  EXPECT_TRUE(server_->open_ids().empty());
  EXPECT_TRUE(logged("genie::connection", "Closing connection..."));
  EXPECT_TRUE(logged("genie::connection", "Connection closed successfully"));
}

TEST_F(GenieClientTest, AFailedCloseStillForgetsTheId) {
  struct Case {
    FakeGenieServer::Reply reply;
    GenieError::Kind kind;
    const char* log_line;
  } cases[] = {
      {FakeGenieServer::ok("s44D_CloseConnection", "<s44D_vL_Error>-15777</s44D_vL_Error>"),
       GenieError::Kind::ApiError, "CloseConnection failed with error code: -15777"},
      {{500, "text/html", "<html>oops</html>"}, GenieError::Kind::PayloadNotFound, nullptr},
  };
  for (const auto& c : cases) {
    auto client = connected_client();
    server_->script("s44D_CloseConnection", c.reply);
    run([&]() -> awaitable<void> {
      auto closed = co_await client.close();
      EXPECT_FALSE(closed);
      EXPECT_EQ(error_kind(closed), c.kind);
      EXPECT_FALSE(co_await client.current_connection_id());
    });
    if (c.log_line != nullptr) {
      EXPECT_TRUE(logged("genie::connection", c.log_line));
    }
  }
}

// --- version and practitioners -----------------------------------------------------------

TEST_F(GenieClientTest, VersionIsReadAsA32BitFloatAndLoggedShortest) {
  struct Case {
    const char* text;
    float value;
    const char* line;
  } cases[] = {
      {"\n  19.3\n", 19.3f, "Genie version: 19.3"},
      {"20", 20.0f, "Genie version: 20"},
  };
  for (const auto& c : cases) {
    FakeGenieServer::Options options;
    options.version_text = c.text;
    use_server(options);
    auto client = connected_client();
    auto version = run([&]() -> awaitable<std::expected<float, GenieError>> {
      co_return co_await client.get_version();
    });
    ASSERT_TRUE(version) << version.error().message();
    EXPECT_EQ(*version, c.value);
    EXPECT_TRUE(logged("genie::connection", "Getting Genie version..."));
    EXPECT_TRUE(logged("genie::connection", c.line)) << c.line;
    expect_no_secrets();
  }
}

TEST_F(GenieClientTest, OperationsWithoutASessionSendNothing) {
  auto client = make_client();
  run([&]() -> awaitable<void> {
    EXPECT_EQ((co_await client.get_version()).error().kind(), GenieError::Kind::NotConnected);
    EXPECT_EQ((co_await client.get_practitioners()).error().kind(), GenieError::Kind::NotConnected);
  });
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(logged("genie::connection", "Getting Genie version..."));
  EXPECT_TRUE(logged("genie::connection", "Getting practitioners list..."));
}

TEST_F(GenieClientTest, PractitionersAreDecodedFromTheOutputBlob) {
  auto client = connected_client();
  auto list = run([&]() -> awaitable<std::expected<std::vector<Practitioner>, GenieError>> {
    co_return co_await client.get_practitioners();
  });
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(*list, (std::vector<Practitioner>{{1, "Ann", "Lee"}, {2, "Ben", "O'Hara"}}));
  EXPECT_TRUE(logged("genie::connection", "Found 2 practitioners"));
  // The request's empty password element is logged as it was sent.
  auto soap = lines("genie::soap");
  EXPECT_TRUE(std::any_of(soap.begin(), soap.end(), [](const std::string& l) {
    return l.starts_with("Request body: ") &&
           l.find("<s44D_vT_Sender/><s44D_vT_Password/><s44D_vConnectionID>***<") !=
               std::string::npos;
  }));
}

TEST_F(GenieClientTest, PractitionerOutputFailures) {
  struct Case {
    std::string children;
    GenieError::Kind kind;
  } cases[] = {
      // A non-zero code wins over a perfectly good output, which is not decoded.
      {"<s44D_vL_Error>-15693</s44D_vL_Error><s44D_vX_Output>PGEvPg==</s44D_vX_Output>",
       GenieError::Kind::ApiError},
      {"<s44D_vL_Error>0</s44D_vL_Error><s44D_vX_Output></s44D_vX_Output>",
       GenieError::Kind::XmlDeserialize},
      {"<s44D_vL_Error>0</s44D_vL_Error><s44D_vX_Output>PGEv\nPg==</s44D_vX_Output>",
       GenieError::Kind::Base64Decode},
      {"<s44D_vL_Error>0</s44D_vL_Error><s44D_vX_Output>/w==</s44D_vX_Output>",
       GenieError::Kind::InvalidUtf8Response},
      {"<s44D_vL_Error>0</s44D_vL_Error><s44D_vX_Output>PGEvPg==</s44D_vX_Output>"
       "<s44D_vX_Output>PGEvPg==</s44D_vX_Output>",
       GenieError::Kind::XmlDeserialize},
  };
  auto client = connected_client();
  for (const auto& c : cases) {
    server_->script("WS_PR_GetDrs", FakeGenieServer::ok("WS_PR_GetDrs", c.children));
    auto list = run([&]() -> awaitable<std::expected<std::vector<Practitioner>, GenieError>> {
      co_return co_await client.get_practitioners();
    });
    ASSERT_FALSE(list) << c.children;
    EXPECT_EQ(list.error().kind(), c.kind) << c.children << ": " << list.error().message();
  }
  EXPECT_TRUE(logged("genie::connection", "GetPractitioners failed with error code: -15693"));
  // White space around the base64 text does not matter.
  server_->script("WS_PR_GetDrs",
                  FakeGenieServer::ok("WS_PR_GetDrs",
                                      "<s44D_vL_Error>0</s44D_vL_Error>"
                                      "<s44D_vX_Output>\n  PGEvPg==\n</s44D_vX_Output>"));
  auto empty = run([&]() -> awaitable<std::expected<std::vector<Practitioner>, GenieError>> {
    co_return co_await client.get_practitioners();
  });
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(logged("genie::connection", "Found 0 practitioners"));
}

TEST_F(GenieClientTest, SecretsEchoedByTheServerStayOutOfTheLog) {
  auto client = connected_client();
  auto id = server_->issued_ids().at(0);
  // A fault that repeats what it was sent, in clear and escaped.
  server_->script("WS_PR_GetVersion",
                  {500, "text/xml",
                   "<SOAP-ENV:Body><SOAP-ENV:Fault><faultstring>bad id " + id +
                       " for password Pa55-w0rd&amp;&lt;mine&gt; / Pa55-w0rd&<mine></faultstring>"
                       "</SOAP-ENV:Fault></SOAP-ENV:Body>"});
  auto version = run([&]() -> awaitable<std::expected<float, GenieError>> {
    co_return co_await client.get_version();
  });
  EXPECT_EQ(error_kind(version), GenieError::Kind::PayloadNotFound);
  auto soap = lines("genie::soap");
  EXPECT_TRUE(std::any_of(soap.begin(), soap.end(), [](const std::string& l) {
    return l.find("<faultstring>bad id *** for password *** / ***</faultstring>") !=
           std::string::npos;
  }));
  // TearDown checks every line for the password and the ID.
}

TEST_F(GenieClientTest, StateHandsOutCopiesThatShareTheSession) {
  GenieState state;
  auto client = connected_client();
  run([&]() -> awaitable<void> {
    EXPECT_FALSE(co_await state.client());
    co_await state.store(client);
    auto copy = co_await state.client();
    EXPECT_TRUE(copy);
    if (copy) {
      EXPECT_EQ(co_await copy->current_connection_id(), server_->issued_ids().at(0));
    }
    auto taken = co_await state.take();
    EXPECT_TRUE(taken);
    EXPECT_FALSE(co_await state.client());
    if (taken) {
      EXPECT_TRUE(co_await taken->close());
    }
    // The copy handed out before shares the closed session.
    if (copy) {
      EXPECT_FALSE(co_await copy->current_connection_id());
    }
  });
}

}  // namespace
}  // namespace tavio::genie
