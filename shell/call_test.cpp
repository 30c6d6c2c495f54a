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
  EXPECT_EQ(device.error(), json("invalid args `deviceName` for command "
                                 "`dictation_set_input_device`: invalid type: integer `5`, "
                                 "expected a string"));
}

// Every type a command asks for is read with the shell's own texts, never the JSON library's.
TEST(CallArgs, WrongValuesOfEachTypeGetTheShellsTexts) {
  auto text_of = [](auto read) -> std::string {
    if (read) return "read";
    return read.error();
  };
  struct Case {
    json value;
    std::string as_string, as_bool, as_u8, as_i32, as_u64, as_f64, as_list;
  };
  const std::vector<Case> cases{
      {5, "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a boolean", "read", "read", "read", "read",
       "invalid type: integer `5`, expected an array of strings"},
      {256, "invalid type: integer `256`, expected a string",
       "invalid type: integer `256`, expected a boolean",
       "invalid value: integer `256`, expected u8", "read", "read", "read",
       "invalid type: integer `256`, expected an array of strings"},
      {-1, "invalid type: integer `-1`, expected a string",
       "invalid type: integer `-1`, expected a boolean", "invalid value: integer `-1`, expected u8",
       "read", "invalid value: integer `-1`, expected u64", "read",
       "invalid type: integer `-1`, expected an array of strings"},
      {1.5, "invalid type: floating point `1.5`, expected a string",
       "invalid type: floating point `1.5`, expected a boolean",
       "invalid type: floating point `1.5`, expected u8",
       "invalid type: floating point `1.5`, expected i32",
       "invalid type: floating point `1.5`, expected u64", "read",
       "invalid type: floating point `1.5`, expected an array of strings"},
      {"5", "read", "invalid type: string \"5\", expected a boolean",
       "invalid type: string \"5\", expected u8", "invalid type: string \"5\", expected i32",
       "invalid type: string \"5\", expected u64", "invalid type: string \"5\", expected f64",
       "invalid type: string \"5\", expected an array of strings"},
      {json::array({"a", 1}), "invalid type: array, expected a string",
       "invalid type: array, expected a boolean", "invalid type: array, expected u8",
       "invalid type: array, expected i32", "invalid type: array, expected u64",
       "invalid type: array, expected f64", "invalid type: integer `1`, expected a string"},
      {2147483648ll, "invalid type: integer `2147483648`, expected a string",
       "invalid type: integer `2147483648`, expected a boolean",
       "invalid value: integer `2147483648`, expected u8",
       "invalid value: integer `2147483648`, expected i32", "read", "read",
       "invalid type: integer `2147483648`, expected an array of strings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(text_of(read_arg<std::string>(c.value)), c.as_string);
    EXPECT_EQ(text_of(read_arg<bool>(c.value)), c.as_bool);
    EXPECT_EQ(text_of(read_arg<std::uint8_t>(c.value)), c.as_u8);
    EXPECT_EQ(text_of(read_arg<std::int32_t>(c.value)), c.as_i32);
    EXPECT_EQ(text_of(read_arg<std::uint64_t>(c.value)), c.as_u64);
    EXPECT_EQ(text_of(read_arg<double>(c.value)), c.as_f64);
    EXPECT_EQ(text_of(read_arg<std::vector<std::string>>(c.value)), c.as_list);
  }
  EXPECT_EQ(read_arg<std::int32_t>(json(-5)).value(), -5);
  EXPECT_EQ(read_arg<std::uint64_t>(json(18446744073709551615ull)).value(),
            18446744073709551615ull);
  EXPECT_EQ(read_arg<std::vector<std::string>>(json::array({"a", "b"})).value(),
            (std::vector<std::string>{"a", "b"}));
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
