// Reading a call's arguments, with the rejection texts pages get.

#include "shell/call.h"

#include <gtest/gtest.h>

namespace tavio::shell {
namespace {

using nlohmann::json;

Call call_with(std::string command, InvokeBody body) {
  Call call;
  call.command = std::move(command);
  call.body = std::move(body);
  return call;
}

TEST(CallArgs, MissingKeysBytePayloadsAndWrongTypesGiveTheirTexts) {
  struct Case {
    const char* what;
    InvokeBody body;
    const char* key;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"missing", InvokeBody{json::object()}, "params",
       "invalid args `params` for command `get_audio_file_from_path`: command "
       "get_audio_file_from_path missing "
       "required key params"},
      {"snake case for camel case", InvokeBody{json({{"sound_type", "start"}})}, "soundType",
       "invalid args `soundType` for command `get_audio_file_from_path`: command "
       "get_audio_file_from_path missing "
       "required key soundType"},
      {"bytes", InvokeBody{Bytes{1, 2}}, "params",
       "invalid args `params` for command `get_audio_file_from_path`: command "
       "get_audio_file_from_path expected a "
       "value for key params but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    auto call = call_with("get_audio_file_from_path", c.body);
    auto value = call.arg<std::string>(c.key);
    ASSERT_FALSE(value.has_value()) << c.what;
    EXPECT_EQ(value.error(), json(c.expected)) << c.what;
  }
  auto wrong = call_with("dictation_set_input_device", InvokeBody{json({{"deviceName", 5}})});
  auto device = wrong.optional_arg<std::string>("deviceName");
  ASSERT_FALSE(device.has_value());
  EXPECT_TRUE(device.error().get<std::string>().starts_with(
      "invalid args `deviceName` for command `dictation_set_input_device`: "));
}

TEST(CallArgs, OptionalArgumentsMayBeMissingOrNullAndExtraKeysAreIgnored) {
  for (json payload : {json::object(), json({{"deviceName", nullptr}}), json({{"other", 1}})}) {
    auto call = call_with("dictation_set_input_device", InvokeBody{payload});
    auto device = call.optional_arg<std::string>("deviceName");
    ASSERT_TRUE(device.has_value()) << payload;
    EXPECT_EQ(*device, std::nullopt) << payload;
  }
  auto call = call_with("x", InvokeBody{json({{"deviceName", "Mic"}, {"extra", true}})});
  EXPECT_EQ(call.optional_arg<std::string>("deviceName").value(), "Mic");
  EXPECT_EQ(call.arg<std::string>("deviceName").value(), "Mic");
}

TEST(CallKey, PluginCallsKeepTheirFullName) {
  Call call;
  call.command = "click";
  call.plugin = "rpa";
  EXPECT_EQ(call.key(), "plugin:rpa|click");
  call.plugin.reset();
  EXPECT_EQ(call.key(), "click");
}

}  // namespace
}  // namespace tavio::shell
