// The wire contract between pages and the core, and the application-origin check.

#include "shell/ipc_message.h"

#include <gtest/gtest.h>

#include "shell/origin.h"

namespace tavio::shell {
namespace {

using nlohmann::json;

TEST(Base64, RoundTripsEveryPaddingLength) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  for (const auto& c : std::vector<Case>{{"", ""},
                                         {"f", "Zg=="},
                                         {"fo", "Zm8="},
                                         {"foo", "Zm9v"},
                                         {"foob", "Zm9vYg=="},
                                         {std::string("\0\xff\x10", 3), "AP8Q"}}) {
    Bytes bytes(c.plain.begin(), c.plain.end());
    EXPECT_EQ(base64_encode(bytes), c.encoded);
    auto decoded = base64_decode(c.encoded);
    ASSERT_TRUE(decoded) << c.encoded;
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64, RejectsMalformedText) {
  for (std::string bad : {"Zg=", "Z===", "Zm9v!A==", "=Zm9", "Zg==Zg==", "Zm=v"}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

TEST(PageMessage, ParsesCallsWithJsonOrBytes) {
  auto call = parse_page_message(R"({"cmd":"plugin:rpa|click","id":7,"payload":{"x":1}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->cmd, "plugin:rpa|click");
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->body.json(), json({{"x", 1}}));

  auto bytes = parse_page_message(R"({"cmd":"upload","id":1,"bytes":"AP8Q"})");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->body.bytes(), (Bytes{0, 0xff, 0x10}));

  auto bare = parse_page_message(R"({"cmd":"get_cpu_architecture","id":2})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->body.json(), json::object());
}

TEST(PageMessage, RefusesMessagesThatAreNotCalls) {
  for (std::string bad : {
           R"(not json)",
           R"([1,2])",
           R"({"id":1,"payload":{}})",
           R"({"cmd":"","id":1})",
           R"({"cmd":5,"id":1})",
           R"({"cmd":"x"})",
           R"({"cmd":"x","id":0})",
           R"({"cmd":"x","id":-3})",
           R"({"cmd":"x","id":"7"})",
           R"({"cmd":"x","id":1,"payload":{},"bytes":""})",
           R"({"cmd":"x","id":1,"bytes":"***"})",
           R"({"cmd":"x","id":1,"cmd":"y"})",
       }) {
    EXPECT_FALSE(parse_page_message(bad).has_value()) << bad;
  }
}

TEST(PageMessage, AnswersAndEventsSurviveTheTripToAPageAndAreAscii) {
  IpcReply reply{9, true, InvokeBody{json({{"text", "caf\u00e9 \u2028"}})}};
  std::string encoded = encode_reply(reply);
  for (char c : encoded) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << encoded;
  auto back = decode_page_delivery(encoded);
  ASSERT_TRUE(back);
  auto& r = std::get<IpcReply>(*back);
  EXPECT_EQ(r.id, 9u);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body.json(), reply.body.json());

  auto bytes = decode_page_delivery(encode_reply({3, true, InvokeBody{Bytes{1, 2, 3}}}));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::get<IpcReply>(*bytes).body.bytes(), (Bytes{1, 2, 3}));

  auto event =
      decode_page_delivery(encode_event({"quorvelle:state_changed", 4, 5, json({{"a", 1}})}));
  ASSERT_TRUE(event);
  auto& e = std::get<PageEventMessage>(*event);
  EXPECT_EQ(e.event, "quorvelle:state_changed");
  EXPECT_EQ(e.listener, 4u);
  EXPECT_EQ(e.handler, 5u);
  EXPECT_EQ(e.payload, json({{"a", 1}}));
}

TEST(AppOrigin, OnlyTheApplicationsOwnDocumentsCount) {
  struct Case {
    const char* url;
    bool app;
  };
  for (const auto& c : std::vector<Case>{
           {"tavio://localhost", true},
           {"tavio://localhost/", true},
           {"tavio://localhost/index.html", true},
           {"TAVIO://localhost/overlay", true},
           {"tavio://localhost?x=1", true},
           {"tavio://localhost#top", true},
           {"tavio://localhost.evil.example/", false},
           {"tavio://localhost@evil.example/", false},
           {"tavio://localhost:1234/", false},
           {"tavio://other/", false},
           {"tavio:/localhost/", false},
           {"https://localhost/", false},
           {"asset://localhost/x", false},
           {"about:blank", false},
           {"", false},
       }) {
    EXPECT_EQ(is_app_origin(c.url), c.app) << c.url;
  }
  EXPECT_EQ(app_url("index.html"), "tavio://localhost/index.html");
  EXPECT_EQ(app_url("/overlay"), "tavio://localhost/overlay");
}

}  // namespace
}  // namespace tavio::shell
