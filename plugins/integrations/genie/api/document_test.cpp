// Filing documents against the fake Genie server: the fixed envelope byte for byte, the
// escaping of the document on the wire, the reply and its codes, renewal, and the logs.

#include "plugins/integrations/genie/api/document.h"

#include <gtest/gtest.h>

#include "plugins/integrations/genie/api/connection.h"
#include "plugins/integrations/genie/api/soap_transport.h"
#include "runtime/runtime.h"
#include "testing/genie/fake_genie_server.h"
#include "testing/log_capture.h"

namespace tavio::genie {
namespace {

using boost::asio::awaitable;
using tavio::testing::FakeGenieServer;
using PlaceResult = std::expected<void, GenieError>;

constexpr std::string_view kOperation = "WS_PR_PlaceDocument";
constexpr std::string_view kBodyText = "Dear Dr <Lee> & team,\n\"thanks\" &amp; regards";

GenieDocument letter() {
  GenieDocument doc;
  doc.doc_type = "Letter";
  doc.signed_text = "true";
  doc.ptid = 12;
  doc.provid = 3;
  doc.recipid = 7;
  doc.date_time = "2024-05-01T14:03:07";
  doc.text = std::string(kBodyText);
  doc.cc = std::vector<std::int32_t>{4, 5};
  return doc;
}

class DocumentPlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_->answer(std::string(kOperation),
                    "<s44D_vL_Error>0</s44D_vL_Error><s44D_vT_Output>ignored</s44D_vT_Output>");
  }

  void TearDown() override {
    std::vector<std::string> secrets = {server_->options().password, std::string(kBodyText),
                                        "Dear Dr"};
    for (const auto& id : server_->issued_ids()) secrets.push_back(id);
    for (const auto& record : logs_.records()) {
      for (const auto& s : secrets) {
        EXPECT_EQ(record.message.find(s), std::string::npos)
            << "secret or document text in a log line: " << record.message;
      }
    }
    EXPECT_TRUE(server_->mismatches().empty()) << server_->mismatches().front();
  }

  GenieClient connected() {
    GenieSettings settings;
    settings.xmlns = server_->options().xmlns;
    auto c = GenieClient::create(server_->url(), server_->options().sender,
                                 server_->options().password, settings);
    EXPECT_TRUE(c);
    auto id = runtime_.block_on([&]() -> awaitable<std::expected<std::string, GenieError>> {
      co_return co_await c->connect();
    });
    EXPECT_TRUE(id);
    return *c;
  }

  PlaceResult upload(const GenieClient& c, GenieDocument doc = letter()) {
    return runtime_.block_on([&]() -> awaitable<PlaceResult> {
      DocumentApi api(c);
      co_return co_await api.upload_document(std::move(doc));
    });
  }

  std::size_t count_starting(std::string_view prefix) const {
    auto all = logs_.messages();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }

  std::unique_ptr<FakeGenieServer> server_ = std::make_unique<FakeGenieServer>();
  tavio::testing::LogCapture logs_{"trace"};
  runtime::Runtime runtime_{runtime::Runtime::Options{.worker_threads = 2}};
};

TEST_F(DocumentPlacementTest, TheDocumentTravelsEscapedOnceMoreInTheFixedEnvelope) {
  auto c = connected();
  auto result = upload(c);
  ASSERT_TRUE(result) << result.error().message();

  auto xml = letter().to_xml();
  ASSERT_TRUE(xml);
  auto sent = server_->requests_for(kOperation);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].envelope_ok);
  EXPECT_EQ(sent[0].soap_action, "Genie_WebService#WS_PR_PlaceDocument");
  EXPECT_EQ(sent[0].content_type, "text/xml; charset=utf-8");
  const auto id = server_->issued_ids().at(0);
  EXPECT_EQ(sent[0].params, (std::vector<std::pair<std::string, std::string>>{
                                {"s44D_vT_Sender", server_->options().sender},
                                {"s44D_vT_Password", server_->options().password},
                                {"s44D_vConnectionID", id},
                                {"s44D_vT_Output", *xml}}));
  // The server, once it has read the envelope, holds the document exactly as written.
  const auto& body = sent[0].body;
  EXPECT_NE(body.find("<s44D_vT_Password>Pa55-w0rd&amp;&lt;mine&gt;</s44D_vT_Password>"),
            std::string::npos);
  EXPECT_NE(body.find("&lt;text&gt;Dear Dr &amp;lt;Lee&amp;gt; &amp;amp; team,\n\"thanks\" "
                      "&amp;amp;amp; regards&lt;/text&gt;"),
            std::string::npos);
  EXPECT_NE(body.find("&lt;cc&gt;&lt;id&gt;4&lt;/id&gt;&lt;id&gt;5&lt;/id&gt;&lt;/cc&gt;"),
            std::string::npos);

  // Both size lines give the length before the outer escaping.
  auto size = std::to_string(xml->size());
  EXPECT_TRUE(logs_.contains("Placing document (XML length: " + size + " bytes)"));
  EXPECT_TRUE(logs_.contains("PlaceDocument request: endpoint=" + server_->url() +
                             "/4DSOAP/DOC, document_size=" + size + " bytes"));
  EXPECT_GT(body.size(), xml->size());
  EXPECT_TRUE(logs_.contains("Document placed successfully"));
  EXPECT_EQ(count_starting("PlaceDocument response status: 200 OK, body_length="), 1u);
}

TEST_F(DocumentPlacementTest, ReplyTable) {
  auto c = connected();
  auto with_code = [](std::string_view children) {
    return FakeGenieServer::ok(kOperation, children);
  };
  auto fault = [](int status, std::string body) {
    return FakeGenieServer::Reply{status, "text/xml; charset=utf-8", std::move(body)};
  };
  struct Case {
    const char* what;
    FakeGenieServer::Reply reply;
    std::optional<GenieError::Kind> kind;
    std::string message;
  };
  const Case cases[] = {
      {"code 0 beside other elements",
       with_code("<a/><s44D_vL_Error>0</s44D_vL_Error><s44D_vX_Output>eA==</s44D_vX_Output>"),
       std::nullopt, ""},
      {"500 with a readable payload",
       fault(500,
             FakeGenieServer::response_envelope(kOperation, "<s44D_vL_Error>0</s44D_vL_Error>")),
       std::nullopt, ""},
      {"500 SOAP fault",
       fault(500,
             "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
             "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
             "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>"),
       GenieError::Kind::PayloadNotFound, ""},
      {"no code", with_code("<s44D_vT_Output/>"), GenieError::Kind::XmlDeserialize, ""},
      {"code twice", with_code("<s44D_vL_Error>0</s44D_vL_Error><s44D_vL_Error>0</s44D_vL_Error>"),
       GenieError::Kind::XmlDeserialize, ""},
      {"-15771", with_code("<s44D_vL_Error>-15771</s44D_vL_Error>"), GenieError::Kind::ApiError,
       "Genie API Error (Code: -15771): Unknown document type (code: -15771, operation: "
       "WS_PR_PlaceDocument)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    logs_.clear();
    server_->script(std::string(kOperation), k.reply);
    auto result = upload(c);
    if (!k.kind) {
      EXPECT_TRUE(result) << result.error().message();
      EXPECT_TRUE(logs_.contains("Document placed successfully"));
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), *k.kind) << result.error().message();
    if (!k.message.empty()) {
      EXPECT_EQ(result.error().message(), k.message);
    }
    EXPECT_FALSE(logs_.contains("Document placed successfully"));
  }
  EXPECT_EQ(count_starting("PlaceDocument failed with error code: -15771"), 1u);
  for (int code : {-15746, -15769, -15770, -15721}) {
    server_->script(std::string(kOperation),
                    with_code("<s44D_vL_Error>" + std::to_string(code) + "</s44D_vL_Error>"));
    auto result = upload(c);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              fmt::format("Genie API Error (Code: {}): {}", code,
                          genie_error_message(code, GenieOperation::PlaceDocument)));
  }
}

TEST_F(DocumentPlacementTest, ARenewalResendsTheSameDocumentWithTheNewId) {
  auto c = connected();
  server_->expire_sessions();
  auto result = upload(c);
  ASSERT_TRUE(result) << result.error().message();
  auto sent = server_->requests_for(kOperation);
  ASSERT_EQ(sent.size(), 2u);
  auto ids = server_->issued_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(sent[0].param("s44D_vConnectionID"), ids[0]);
  EXPECT_EQ(sent[1].param("s44D_vConnectionID"), ids[1]);
  EXPECT_EQ(sent[0].param("s44D_vT_Output"), sent[1].param("s44D_vT_Output"));
  EXPECT_EQ(count_starting("Placing document (XML length: "), 1u);
  EXPECT_EQ(count_starting("PlaceDocument request: "), 2u);
}

TEST_F(DocumentPlacementTest, FailuresBeforeAndDuringTheSend) {
  // No session: refused after the opening line, before any request line.
  GenieSettings settings;
  settings.xmlns = server_->options().xmlns;
  auto closed = GenieClient::create(server_->url(), "s", "p", settings);
  ASSERT_TRUE(closed);
  auto result = upload(*closed);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), GenieError::Kind::NotConnected);
  EXPECT_EQ(count_starting("Placing document (XML length: "), 1u);
  EXPECT_EQ(count_starting("PlaceDocument request: "), 0u);

  // A document XML cannot carry: nothing is sent.
  auto c = connected();
  auto bad = letter();
  bad.text = "bell \x07";
  result = upload(c, bad);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), GenieError::Kind::XmlSerialize);
  EXPECT_EQ(server_->count(kOperation), 0u);
}

// Opens sessions, then fails every other request at the given stage.
class FailingTransport : public SoapTransport {
 public:
  explicit FailingTransport(SoapTransportError::Stage stage) : stage_(stage) {}
  awaitable<std::expected<SoapHttpReply, SoapTransportError>> post(
      SoapHttpRequest request) override {
    if (request.soap_action.ends_with("s44D_NewConnection")) {
      co_return SoapHttpReply{
          200, "text/xml",
          FakeGenieServer::response_envelope("s44D_NewConnection",
                                             "<s44D_vL_Error>0</s44D_vL_Error>"
                                             "<s44D_vConnectionID>T1</s44D_vConnectionID>")};
    }
    co_return std::unexpected(SoapTransportError{stage_, "connection reset"});
  }

 private:
  SoapTransportError::Stage stage_;
};

TEST_F(DocumentPlacementTest, TransportFailuresAreNetworkErrors) {
  for (auto stage : {SoapTransportError::Stage::send, SoapTransportError::Stage::body}) {
    logs_.clear();
    auto c = GenieClient::with_transport("http://127.0.0.1:9", "s", "p", GenieSettings{},
                                         std::make_shared<FailingTransport>(stage));
    auto id = runtime_.block_on([&]() -> awaitable<std::expected<std::string, GenieError>> {
      co_return co_await c.connect();
    });
    ASSERT_TRUE(id);
    auto result = upload(c);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), GenieError::Kind::Network);
    EXPECT_EQ(result.error().detail(), "connection reset");
    // Only a failed send has a line of its own.
    EXPECT_EQ(count_starting("PlaceDocument HTTP request failed: connection reset"),
              stage == SoapTransportError::Stage::send ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tavio::genie
