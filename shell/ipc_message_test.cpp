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
  // A payload written once for several pages gives each the same text as its own encoding.
  const json payload = {{"source", "mic"}, {"levels", {1.5, 2}}, {"text", "caf\u00e9 \"x\""}};
  const PageEventMessage message{"AUDIO_LEVELS", 7, 8, payload};
  EXPECT_EQ(encode_event(message, encode_event_payload(payload)), encode_event(message));
  EXPECT_EQ(encode_event(message),
            R"({"event":"AUDIO_LEVELS","handler":8,"kind":"event","listener":7,"payload":)"
            R"({"levels":[1.5,2],"source":"mic","text":"caf\u00e9 \"x\""}})");
}

TEST(PageMessage, AFaultNamesTheCallOnlyWhenTheMessageStillSaysWhichOneForCertain) {
  struct Case {
    std::string text;
    std::string problem;
    std::optional<std::uint64_t> id;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"cmd":"x","id":4,"cmd":"y"})",
            R"(invalid IPC message: duplicate key "cmd" at line 1 column 19)", 4},
           {R"({"cmd":"x","id":4,"payload":{"a":1,"a":2}})",
            R"(invalid IPC message: duplicate key "a" at line 1 column 36)", 4},
           {R"({"cmd":"","id":4})", R"(invalid IPC message: "cmd" must be a non-empty text)", 4},
           {R"({"cmd":"x","id":4,"bytes":"***"})",
            "invalid IPC message: base64 text length is not a multiple of 4", 4},
           {R"({"cmd":"x","id":4,"payload":{},"bytes":""})",
            R"(invalid IPC message: both "payload" and "bytes")", 4},
           {R"({"cmd":"x","id":4,"id":5})",
            R"(invalid IPC message: duplicate key "id" at line 1 column 19)", std::nullopt},
           {R"({"cmd":"x","id":0})",
            R"(invalid IPC message: message needs a positive integer "id")", std::nullopt},
           {R"({"cmd":"x","id":"4"})",
            R"(invalid IPC message: message needs a positive integer "id")", std::nullopt},
           {R"({"cmd":"x","id":-4})",
            R"(invalid IPC message: message needs a positive integer "id")", std::nullopt},
           {"[4]", "invalid IPC message: not an object", std::nullopt},
       }) {
    auto read = read_page_message(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().problem, c.problem) << c.text;
    EXPECT_EQ(read.error().id, c.id) << c.text;
    EXPECT_EQ(parse_page_message(c.text).error(), c.problem) << c.text;
  }

  // Cut off after the id: still that call. Cut off inside it: maybe another call's prefix.
  auto cut_after = read_page_message(R"({"id":42,"cmd":"x","payload":{"a":)");
  ASSERT_FALSE(cut_after.has_value());
  EXPECT_EQ(cut_after.error().id, 42u);
  EXPECT_TRUE(cut_after.error().problem.starts_with("invalid IPC message: syntax error"))
      << cut_after.error().problem;
  EXPECT_TRUE(cut_after.error().problem.ends_with("at line 1 column 35"))
      << cut_after.error().problem;
  auto cut_inside = read_page_message(R"({"cmd":"x","id":42)");
  ASSERT_FALSE(cut_inside.has_value());
  EXPECT_EQ(cut_inside.error().id, std::nullopt);
}

TEST(PageMessage, TheLogFormOfAFaultLeavesOutWhatThePageSent) {
  auto read = read_page_message("{\"cmd\":\"x\",\"id\":3,\"payload\":{\"name\":\"Jane Q\x01\"}}");
  ASSERT_FALSE(read.has_value());
  const auto& fault = read.error();
  EXPECT_EQ(fault.id, 3u);
  EXPECT_NE(fault.problem.find("Jane Q"), std::string::npos) << fault.problem;
  std::string logged = fault.problem_for_log();
  EXPECT_EQ(logged.find("Jane"), std::string::npos) << logged;
  EXPECT_TRUE(logged.starts_with("invalid IPC message: syntax error")) << logged;
  EXPECT_TRUE(logged.ends_with(" at line 1 column 44")) << logged;
  // Faults that quote nothing of the text are logged as they are.
  auto plain = read_page_message(R"({"cmd":"","id":4})");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().problem_for_log(), plain.error().problem);
}

TEST(PageMessage, AnAnswerWrittenInOrderReachesThePageByteForByte) {
  nlohmann::ordered_json answer;
  answer["error"]["message"] = "caf\u00e9 \u2028";
  answer["error"]["error_code"] = "E_ONE";
  answer["result"] = nullptr;
  std::string encoded = encode_reply({5, true, InvokeBody{JsonText::write(answer)}});
  EXPECT_EQ(encoded,
            R"({"id":5,"kind":"response","ok":true,"payload":{"error":{"message":"caf\u00e9 )"
            R"(\u2028","error_code":"E_ONE"},"result":null}})");

  auto back = decode_page_delivery(encoded);
  ASSERT_TRUE(back) << back.error();
  auto& reply = std::get<IpcReply>(*back);
  EXPECT_EQ(reply.id, 5u);
  EXPECT_EQ(reply.payload_in_order, answer);
  EXPECT_EQ(reply.payload_in_order.dump(), answer.dump());
  EXPECT_EQ(reply.body.json(), json(answer));

  // Rejections and page messages take the written form too.
  auto rejected =
      decode_page_delivery(encode_reply({6, false, InvokeBody{JsonText::write(answer)}}));
  ASSERT_TRUE(rejected);
  EXPECT_FALSE(std::get<IpcReply>(*rejected).ok);
  EXPECT_EQ(std::get<IpcReply>(*rejected).payload_in_order.dump(), answer.dump());
  auto call = parse_page_message(encode_page_message("x", 7, InvokeBody{JsonText::write(answer)}));
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->body.json(), json(answer));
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
