/*
 * Turns JSON into ToolAction values, and ToolAction values into log text. Decoding takes an object
 * with an action_type key or an array led by the tag; both forms look the tag up in one table,
 * build a blank action of that type and let the table's field readers fill it. Errors travel up as
 * strings in std::expected, and the first one ends the decoding of the whole list. The order of
 * fields in the table is part of the accepted input, because the array form matches them by
 * position.
 */
#include "plugins/rpa/commands/batch/tool_action.h"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "plugins/rpa/types/json_values.h"
#include "plugins/rpa/types/selector_json.h"

namespace tavio::rpa::batch {
namespace {

namespace jv = json_values;
using Error = std::unexpected<std::string>;
using Done = std::expected<void, std::string>;

// One member of an action and how to fill it. The object form consults required and the array form
// may_run_out, so the two can differ: a field that is optional in an object may still need its
// place in an array.
struct Field {
  std::string_view key;
  bool required = true;
  // Array form: the field takes no value when the elements run out before it.
  bool may_run_out = false;
  std::function<Done(const nlohmann::json&, ToolAction&)> read;
};

// make and fields have to agree on the action type: the readers fetch their alternative with
// std::get, which throws when the action holds another one.
struct Variant {
  std::string_view tag;
  std::string_view short_text;  // the too-short refusal's expectation
  std::function<ToolAction()> make;
  std::vector<Field> fields;
};

template <typename V, typename T, typename Reader>
Field required(std::string_view key, T V::*member, Reader read) {
  // Null gets no special treatment here and goes to the reader like any other value.
  return {key, true, false, [member, read](const nlohmann::json& value, ToolAction& action) -> Done {
            auto got = read(value);
            if (!got) return Error(got.error());
            std::get<V>(action).*member = std::move(*got);
            return {};
          }};
}

template <typename V, typename T, typename Reader>
Field optional(std::string_view key, std::optional<T> V::*member, Reader read,
               bool may_run_out = false) {
  return {key, false, may_run_out,
          [member, read](const nlohmann::json& value, ToolAction& action) -> Done {
            // Null leaves the member unset, which lets an array skip a place: click, null, null,
            // 10, 20, null sets x and y and nothing else.
            if (value.is_null()) return {};
            auto got = read(value);
            if (!got) return Error(got.error());
            std::get<V>(action).*member = std::move(*got);
            return {};
          }};
}

const auto kI32 = [](const nlohmann::json& v) { return jv::read_int<std::int32_t>(v); };
const auto kU8 = [](const nlohmann::json& v) { return jv::read_int<std::uint8_t>(v); };
const auto kString = [](const nlohmann::json& v) { return jv::read_string(v); };
const auto kF64 = [](const nlohmann::json& v) { return jv::read_f64(v); };

jv::Read<ZoomRegion> read_region(const nlohmann::json& value) {
  constexpr std::string_view kTuple = "a tuple of size 4";
  if (!value.is_array()) return Error(jv::invalid_type(value, kTuple));
  if (value.size() < 4) return Error(fmt::format("invalid length {}, expected {}", value.size(), kTuple));
  // Length is judged before content, so with five corners none of them is read.
  if (value.size() > 4) return Error(jv::too_long(value.size(), 4));
  std::array<std::uint32_t, 4> corners{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto corner = jv::read_int<std::uint32_t>(value[i]);
    if (!corner) return Error(corner.error());
    corners[i] = *corner;
  }
  return ZoomRegion{corners[0], corners[1], corners[2], corners[3]};
}

template <typename V>
std::function<ToolAction()> make() {
  return [] { return ToolAction(V{}); };
}

// Built at first use and kept until the program ends, so pointers into it stay valid. Fields must
// keep their places, because from_array pairs field 0 with element 1, field 1 with element 2 and
// so on. The compiler does not demand a row for a new action type, unlike the visitors in describe
// and run_action; without one its tag is refused as unknown.
const std::vector<Variant>& variants() {
  static const std::vector<Variant> table = {
      {"click", "struct variant ToolAction::Click with 5 elements", make<Click>(),
       {optional("button", &Click::button, kString, true),
        optional("count", &Click::count, kU8, true), optional("x", &Click::x, kI32),
        optional("y", &Click::y, kI32), optional("modifier_key", &Click::modifier_key, kString)}},
      {"drag", "struct variant ToolAction::Drag with 4 elements", make<Drag>(),
       {required("start_x", &Drag::start_x, kI32), required("start_y", &Drag::start_y, kI32),
        required("end_x", &Drag::end_x, kI32), required("end_y", &Drag::end_y, kI32)}},
      {"move", "struct variant ToolAction::Move with 2 elements", make<Move>(),
       {required("x", &Move::x, kI32), required("y", &Move::y, kI32)}},
      {"type", "struct variant ToolAction::Type with 1 element", make<Type>(),
       {required("text", &Type::text, kString)}},
      {"key", "struct variant ToolAction::Key with 1 element", make<Key>(),
       {required("text", &Key::text, kString)}},
      {"scroll", "struct variant ToolAction::Scroll with 5 elements", make<Scroll>(),
       {required("direction", &Scroll::direction, kString),
        required("amount", &Scroll::amount, kI32), optional("x", &Scroll::x, kI32),
        optional("y", &Scroll::y, kI32),
        optional("modifier_key", &Scroll::modifier_key, kString)}},
      {"mouse_button", "struct variant ToolAction::MouseButton with 2 elements",
       make<MouseButtonAction>(),
       {required("button", &MouseButtonAction::button, kString),
        required("state", &MouseButtonAction::state, kString)}},
      {"hold_key", "struct variant ToolAction::HoldKey with 2 elements", make<HoldKey>(),
       {required("text", &HoldKey::text, kString), required("seconds", &HoldKey::seconds, kF64)}},
      {"wait", "struct variant ToolAction::Wait with 1 element", make<Wait>(),
       {required("seconds", &Wait::seconds, kF64)}},
      {"screenshot", "", make<Screenshot>(), {}},
      {"cursor_position", "", make<CursorPositionAction>(), {}},
      {"zoom", "struct variant ToolAction::Zoom with 1 element", make<Zoom>(),
       {required("region", &Zoom::region, read_region)}},
      {"find_element", "struct variant ToolAction::FindElement with 2 elements",
       make<FindElement>(),
       {required("selector", &FindElement::selector, decode_selector),
        Field{"options", false, true,
              [](const nlohmann::json& value, ToolAction& action) -> Done {
                // Null reaches the decoder here, whereas a field made with optional() skips it.
                // When the key or element is absent, options keeps the value make gave it.
                auto options = decode_find_options(value);
                if (!options) return Error(options.error());
                std::get<FindElement>(action).options = std::move(*options);
                return {};
              }}}},
  };
  return table;
}

const std::string& tag_list() {
  // Joined once, in table order, for the message that refuses an unknown tag.
  static const std::string list = [] {
    std::string out;
    for (const auto& variant : variants()) {
      if (!out.empty()) out += ", ";
      out += fmt::format("`{}`", variant.tag);
    }
    return out;
  }();
  return list;
}

std::expected<const Variant*, std::string> find_variant(const nlohmann::json& tag) {
  if (!tag.is_string()) return Error(jv::invalid_type(tag, "variant identifier"));
  // get_ref throws on a value that is not a string, so the kind has to be tested first.
  const auto& text = tag.get_ref<const std::string&>();
  for (const auto& variant : variants()) {
    if (variant.tag == text) return &variant;
  }
  return Error(jv::unknown_variant(text, tag_list()));
}

// Reads the members that are present, then looks for required ones that are absent. Keys matching
// no field are ignored, which is also how action_type itself passes through the loop.
std::expected<ToolAction, std::string> from_object(const nlohmann::json& value) {
  auto tag = value.find("action_type");
  if (tag == value.end()) return Error(jv::missing_field("action_type"));
  auto variant = find_variant(*tag);
  if (!variant) return Error(variant.error());
  ToolAction action = (*variant)->make();
  const auto& fields = (*variant)->fields;
  std::vector<bool> seen(fields.size(), false);
  // Members come in ascending key order; that decides which bad value is reported first.
  for (const auto& [key, member] : value.items()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      if (seen[i]) return Error(fmt::format("duplicate field `{}`", key));
      seen[i] = true;
      if (auto read = fields[i].read(member, action); !read) return Error(read.error());
    }
  }
  // Runs after the values were read, so a refused value is reported before a missing field. Among
  // missing ones the table order decides: a drag with only end_y complains about start_x.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return Error(jv::missing_field(fields[i].key));
  }
  return action;
}

std::expected<ToolAction, std::string> from_array(const nlohmann::json& value) {
  if (value.empty()) return Error(jv::missing_field("action_type"));
  auto variant = find_variant(value[0]);
  if (!variant) return Error(variant.error());
  ToolAction action = (*variant)->make();
  const auto& fields = (*variant)->fields;
  // Cannot wrap around, since the empty array was refused above. The tag is not counted.
  const std::size_t given = value.size() - 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i >= given) {
      // The length reported is the first place that may not be left out. A lone click tag passes
      // over button and count and fails at x with length 2, while find_element with just a
      // selector gets through.
      if (fields[i].may_run_out) continue;
      return Error(fmt::format("invalid length {}, expected {}", i, (*variant)->short_text));
    }
    if (auto read = fields[i].read(value[i + 1], action); !read) return Error(read.error());
  }
  // Surplus is checked last, so a refused value is reported before it. For move, 1, 2, 3 the
  // message is built from 3 given and 2 allowed; screenshot allows 0.
  if (given > fields.size()) return Error(jv::too_long(given, fields.size()));
  return action;
}

std::string quoted(const std::string& text) {
  // Escapes quotes and line breaks so that a value stays on one log line, keeps valid non-ASCII
  // text as it is, and substitutes a replacement character for invalid UTF-8, where the default
  // handler would throw.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string optional_text(const std::optional<std::string>& value) {
  // Keeps an empty string, Some(""), apart from an absent one, None.
  return value ? fmt::format("Some({})", quoted(*value)) : std::string("None");
}
template <typename T>
std::string optional_number(const std::optional<T>& value) {
  // fmt prints an 8-bit unsigned value such as a click count as a number, not as a character.
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace

std::expected<ToolAction, std::string> decode_tool_action(const nlohmann::json& value) {
  if (value.is_object()) return from_object(value);
  if (value.is_array()) return from_array(value);
  return Error(jv::invalid_type(value, "internally tagged enum ToolAction"));
}

std::expected<std::vector<ToolAction>, std::string> decode_tool_actions(
    const nlohmann::json& value) {
  if (!value.is_array()) return Error(jv::invalid_type(value, "a sequence"));
  std::vector<ToolAction> actions;
  actions.reserve(value.size());
  for (const auto& element : value) {
    auto action = decode_tool_action(element);
    // One refused element discards those already decoded, and its message is passed on without the
    // element's index. An empty array yields an empty list, which check_batch refuses.
    if (!action) return Error(action.error());
    actions.push_back(std::move(*action));
  }
  return actions;
}

std::string describe(const ToolAction& action) {
  // Doubled braces are fmt's escape for a single one, so a wait of 2.5 reads Wait { seconds: 2.5
  // }. An action type without an overload here does not compile.
  struct Describer {
    std::string operator()(const Click& a) const {
      return fmt::format("Click {{ button: {}, count: {}, x: {}, y: {}, modifier_key: {} }}",
                         optional_text(a.button), optional_number(a.count), optional_number(a.x),
                         optional_number(a.y), optional_text(a.modifier_key));
    }
    std::string operator()(const Drag& a) const {
      return fmt::format("Drag {{ start_x: {}, start_y: {}, end_x: {}, end_y: {} }}", a.start_x,
                         a.start_y, a.end_x, a.end_y);
    }
    std::string operator()(const Move& a) const {
      return fmt::format("Move {{ x: {}, y: {} }}", a.x, a.y);
    }
    // What the assistant types may be patient data: only its length reaches the log.
    std::string operator()(const Type& a) const {
      return fmt::format("Type {{ text: <{} bytes> }}", a.text.size());
    }
    std::string operator()(const Key& a) const { return fmt::format("Key {{ text: {} }}", quoted(a.text)); }
    std::string operator()(const Scroll& a) const {
      return fmt::format("Scroll {{ direction: {}, amount: {}, x: {}, y: {}, modifier_key: {} }}",
                         quoted(a.direction), a.amount, optional_number(a.x), optional_number(a.y),
                         optional_text(a.modifier_key));
    }
    std::string operator()(const MouseButtonAction& a) const {
      return fmt::format("MouseButton {{ button: {}, state: {} }}", quoted(a.button),
                         quoted(a.state));
    }
    std::string operator()(const HoldKey& a) const {
      return fmt::format("HoldKey {{ text: {}, seconds: {} }}", quoted(a.text), a.seconds);
    }
    std::string operator()(const Wait& a) const { return fmt::format("Wait {{ seconds: {} }}", a.seconds); }
    std::string operator()(const Screenshot&) const { return "Screenshot"; }
    std::string operator()(const CursorPositionAction&) const { return "CursorPosition"; }
    std::string operator()(const Zoom& a) const {
      return fmt::format("Zoom {{ region: ({}, {}, {}, {}) }}", a.region.x0, a.region.y0,
                         a.region.x1, a.region.y1);
    }
    // The selector and the options stay out of the text.
    std::string operator()(const FindElement&) const { return "FindElement"; }
  };
  return std::visit(Describer{}, action);
}

}  // namespace tavio::rpa::batch
