// The batch action format: every refusal text and which fault is reported first, and what the
// accepted forms decode to (shown through the trace rendering).

#include "plugins/rpa/commands/batch/tool_action.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavio::rpa::batch {
namespace {

using nlohmann::json;

// The tag list as the unknown-variant refusal spells it, in the order of the ToolAction
// alternatives. Refusals are compared as whole strings, so adding, renaming or moving a kind means
// changing this list too.
constexpr std::string_view kTags =
    "`click`, `drag`, `move`, `type`, `key`, `scroll`, `mouse_button`, `hold_key`, `wait`, "
    "`screenshot`, `cursor_position`, `zoom`, `find_element`";

// Folds both results of the decoder into one string. The "ok " and "refused " prefixes keep a
// refusal from ever matching an expected rendering. The text must be well-formed JSON: json::parse
// throws on anything else, before the decoder is reached.
std::string outcome(std::string_view text) {
  auto decoded = decode_tool_action(json::parse(text));
  return decoded ? "ok " + describe(*decoded) : "refused " + decoded.error();
}

// Each input is refused with one exact text, so the table also fixes which fault wins when an
// input has several. Callers see these texts unchanged, which is why wording, quoting and number
// format are all compared.
TEST(ToolActionDecoding, RefusalsCarryTheReadersTexts) {
  struct Case {
    std::string_view input;
    // Owned rather than a view, because the unknown-variant rows build their text at run time from
    // kTags.
    std::string expected;
  };
  // A wrong JSON kind gives "invalid type", and an integer outside the field's range gives
  // "invalid value": 3000000000 is above the i32 maximum of 2147483647, and 256 is one above the
  // u8 maximum. A number written with a fraction or exponent is refused for an integer field even
  // when it is whole, as 5.0 and 1e3 show. When all four drag fields are missing, start_x is
  // named, which is declaration order; wrongly typed members are met in key order instead. In
  // array form a short list reports the index of the first field that cannot be left out:
  // ["click"] gives 2, for x.
  const std::vector<Case> cases = {
      {R"(null)", "invalid type: null, expected internally tagged enum ToolAction"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum ToolAction"},
      {R"("click")", "invalid type: string \"click\", expected internally tagged enum ToolAction"},
      {R"({"x":1})", "missing field `action_type`"},
      {R"([])", "missing field `action_type`"},
      {R"({"action_type":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"action_type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"([null])", "invalid type: null, expected variant identifier"},
      {R"({"action_type":"Click"})",
       "unknown variant `Click`, expected one of " + std::string(kTags)},
      {R"({"action_type":" click"})",
       "unknown variant ` click`, expected one of " + std::string(kTags)},
      // Direct-command keys are unknown here: the snake-case field is missing.
      {R"({"action_type":"drag","startX":0,"startY":0,"endX":10,"endY":10})",
       "missing field `start_x`"},
      {R"({"action_type":"drag","start_x":0,"start_y":0,"end_x":10})", "missing field `end_y`"},
      // Members are read in key order: end_x before start_x.
      {R"({"action_type":"drag","start_x":"a","start_y":0,"end_x":"b","end_y":0})",
       "invalid type: string \"b\", expected i32"},
      {R"({"action_type":"move","x":1.5,"y":2})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"action_type":"move","x":5.0,"y":2})", "invalid type: floating point `5.0`, expected i32"},
      {R"({"action_type":"move","x":1e3,"y":2})",
       "invalid type: floating point `1000.0`, expected i32"},
      {R"({"action_type":"move","x":3000000000,"y":0})",
       "invalid value: integer `3000000000`, expected i32"},
      {R"({"action_type":"move","x":-2147483649,"y":0})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"action_type":"click","count":256})", "invalid value: integer `256`, expected u8"},
      {R"({"action_type":"click","count":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"action_type":"type","text":null})", "invalid type: null, expected a string"},
      {R"({"action_type":"type"})", "missing field `text`"},
      {R"({"action_type":"wait","seconds":"2"})", "invalid type: string \"2\", expected f64"},
      {R"({"action_type":"wait","seconds":null})", "invalid type: null, expected f64"},
      {R"({"action_type":"mouse_button","button":"left","state":[]})",
       "invalid type: sequence, expected a string"},
      {R"({"action_type":"scroll","direction":{},"amount":1})",
       "invalid type: map, expected a string"},
      {R"({"action_type":"zoom","region":[0,0,100]})",
       "invalid length 3, expected a tuple of size 4"},
      {R"({"action_type":"zoom","region":[]})", "invalid length 0, expected a tuple of size 4"},
      {R"({"action_type":"zoom","region":[0,0,100,100,5]})",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"action_type":"zoom","region":{"x0":0,"y0":0,"x1":1,"y1":1}})",
       "invalid type: map, expected a tuple of size 4"},
      {R"({"action_type":"zoom","region":[0,0,1.5,1]})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"action_type":"zoom","region":[0,-1,1,1]})", "invalid value: integer `-1`, expected u32"},
      {R"({"action_type":"zoom","region":[0,0,4294967296,1]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"action_type":"zoom"})", "missing field `region`"},
      {R"({"action_type":"find_element"})", "missing field `selector`"},
      {R"({"action_type":"find_element","selector":{"role":"Button"}})",
       "unknown variant `Button`, expected one of `button`, `textField`, `staticText`, "
       "`checkbox`, `radioButton`, `menu`, `menuItem`, `window`, `link`, `list`, `listItem`, "
       "`image`, `group`, `tab`, `toolbar`"},
      {R"({"action_type":"find_element","selector":{"matchMode":null}})",
       "invalid type: null, expected variant identifier"},
      {R"({"action_type":"find_element","selector":{"name":"a"},"options":{"timeoutMs":-1}})",
       "invalid value: integer `-1`, expected u64"},
      // Array form.
      {R"(["move",10])", "invalid length 1, expected struct variant ToolAction::Move with 2 elements"},
      {R"(["move",10,20,30])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["click"])", "invalid length 2, expected struct variant ToolAction::Click with 5 elements"},
      {R"(["click",null,null,1,2])",
       "invalid length 4, expected struct variant ToolAction::Click with 5 elements"},
      {R"(["type"])", "invalid length 0, expected struct variant ToolAction::Type with 1 element"},
      {R"(["type","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["screenshot",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["hold_key","a"])",
       "invalid length 1, expected struct variant ToolAction::HoldKey with 2 elements"},
      {R"(["find_element"])",
       "invalid length 0, expected struct variant ToolAction::FindElement with 2 elements"},
      {R"(["Move",1,2])", "unknown variant `Move`, expected one of " + std::string(kTags)},
  };
  for (const auto& c : cases) {
    // The expectation below does not stop the loop, so the input is attached to each failure to
    // tell the rows apart.
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcome(c.input), "refused " + c.expected);
  }
}

// Decoding checks shape and integer range, not sense: a zoom region whose end lies before its
// start, a click count of 0 and an empty text all pass. Whoever runs the actions cannot take those
// to be ruled out here.
TEST(ToolActionDecoding, AcceptedFormsAndWhatTheyCarry) {
  struct Case {
    std::string_view input;
    // The text expected from describe. Typed text appears as a byte count, so "secret" must come
    // out as <6 bytes>, while the key of hold_key is shown in full.
    std::string_view decoded;
  };
  // For an optional field, null and a missing key both give None, and unknown keys are skipped,
  // even on kinds without fields such as screenshot. Array form is stricter about what may be left
  // out: click needs its trailing null for modifier_key, while find_element may end after the
  // selector. An integer is taken for the f64 field seconds. The FindElement rendering shows no
  // fields, so those rows prove acceptance alone.
  const std::vector<Case> cases = {
      {R"({"action_type":"click"})",
       "Click { button: None, count: None, x: None, y: None, modifier_key: None }"},
      {R"({"action_type":"click","x":10})",
       "Click { button: None, count: None, x: Some(10), y: None, modifier_key: None }"},
      // The direct command's "modifier" key is not this format's: ignored.
      {R"({"action_type":"click","modifier":"ctrl","button":null,"count":0})",
       "Click { button: None, count: Some(0), x: None, y: None, modifier_key: None }"},
      {R"({"action_type":"click","button":"right","count":255,"modifier_key":"shift","x":-5,"y":2147483647})",
       "Click { button: Some(\"right\"), count: Some(255), x: Some(-5), y: Some(2147483647), "
       "modifier_key: Some(\"shift\") }"},
      {R"({"action_type":"wait","seconds":2})", "Wait { seconds: 2 }"},
      {R"({"action_type":"hold_key","text":"a","seconds":0.5})",
       "HoldKey { text: \"a\", seconds: 0.5 }"},
      {R"({"action_type":"type","text":""})", "Type { text: <0 bytes> }"},
      {R"({"action_type":"type","text":"secret"})", "Type { text: <6 bytes> }"},
      {R"({"action_type":"screenshot","delay":3})", "Screenshot"},
      {R"({"action_type":"cursor_position","x":"anything"})", "CursorPosition"},
      {R"({"action_type":"zoom","region":[10,10,5,5]})", "Zoom { region: (10, 10, 5, 5) }"},
      {R"({"action_type":"find_element","selector":{"name":"OK"},"options":null})", "FindElement"},
      {R"({"action_type":"drag","start_x":1,"start_y":2,"end_x":3,"end_y":4,"button":"right"})",
       "Drag { start_x: 1, start_y: 2, end_x: 3, end_y: 4 }"},
      {R"(["move",10,20])", "Move { x: 10, y: 20 }"},
      {R"(["click",null,null,1,2,null])",
       "Click { button: None, count: None, x: Some(1), y: Some(2), modifier_key: None }"},
      {R"(["find_element",{"role":"button"}])", "FindElement"},
      {R"(["find_element",["button","OK"],[1,2,3]])", "FindElement"},
      {R"(["screenshot"])", "Screenshot"},
      {R"(["scroll","down",3,null,null,"ctrl"])",
       "Scroll { direction: \"down\", amount: 3, x: None, y: None, modifier_key: Some(\"ctrl\") }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The view is turned into a string first, since a string literal and a string_view cannot be
    // joined with +.
    EXPECT_EQ(outcome(c.input), "ok " + std::string(c.decoded));
  }
}

// Looks into the variant directly, because the trace rendering of a FindElement says nothing of
// its selector or options.
TEST(ToolActionDecoding, FindElementCarriesItsSelectorAndOptions) {
  // The selector is given by position here and the options by key, so one call covers both nested
  // forms. The null in third place has to arrive as an empty optional without shifting the values
  // after it.
  auto decoded = decode_tool_action(
      json::parse(R"(["find_element",["button","OK",null,"Btn","contains"],{"timeoutMs":0}])"));
  // Stops the test before the result is dereferenced. The streamed error() is evaluated only on
  // failure, which matters because an expected holding a value has no error to read.
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  // Throws if another alternative is held. The reference points into decoded, which has to stay
  // alive for the checks below.
  const auto& find = std::get<FindElement>(*decoded);
  EXPECT_EQ(find.selector, (ElementSelector{ElementRole::Button, "OK", std::nullopt, "Btn",
                                            MatchMode::Contains}));
  ASSERT_TRUE(find.options.has_value());
  // An explicit time-out of 0 has to come through as 0, and a key that was not given has to stay
  // empty.
  EXPECT_EQ(find.options->timeout_ms, 0u);
  EXPECT_FALSE(find.options->window_handle.has_value());
}

TEST(ToolActionDecoding, TheFirstBadElementRefusesTheWholeList) {
  // The first element is valid, the second is null and the third has an unknown tag. The answer
  // must be the second one's text: the valid step before it is not returned on its own, and the
  // later fault is not what gets reported. The text carries no index, so it reads the same as when
  // that element is decoded alone.
  auto list = decode_tool_actions(json::parse(R"([{"action_type":"screenshot"}, null,
                                                  {"action_type":"nope"}])"));
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "invalid type: null, expected internally tagged enum ToolAction");
  // An object is not taken as a list even when it has no members.
  EXPECT_EQ(decode_tool_actions(json::object()).error(), "invalid type: map, expected a sequence");
  // An empty array is a valid batch of no steps, not a refusal.
  auto empty = decode_tool_actions(json::array());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace tavio::rpa::batch
