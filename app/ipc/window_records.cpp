#include "app/ipc/window_records.h"

namespace tavio::app {

namespace {
using Json = nlohmann::json;
}  // namespace

template <>
std::expected<SystemMenuLabels, std::string> read_record(const Json& value) {
  using R = SystemMenuLabels;
  static constexpr RecordShape kShape{"SystemMenuLabels", "struct SystemMenuLabels with 6 elements"};
  static constexpr std::array<FieldSpec<R>, 6> kFields{{
      {"restore", Presence::required, [](const Json& v, R& r) { return read_string(v, r.restore); }},
      {"move", Presence::required, [](const Json& v, R& r) { return read_string(v, r.move); }},
      {"size", Presence::required, [](const Json& v, R& r) { return read_string(v, r.size); }},
      {"minimize", Presence::required, [](const Json& v, R& r) { return read_string(v, r.minimize); }},
      {"maximize", Presence::required, [](const Json& v, R& r) { return read_string(v, r.maximize); }},
      {"close", Presence::required, [](const Json& v, R& r) { return read_string(v, r.close); }},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<WidgetHitRectPayload, std::string> read_record(const Json& value) {
  using R = WidgetHitRectPayload;
  static constexpr RecordShape kShape{"WidgetHitRectPayload", "struct WidgetHitRectPayload with 4 elements"};
  static constexpr std::array<FieldSpec<R>, 4> kFields{{
      {"x", Presence::required, [](const Json& v, R& r) { return read_number(v, r.x); }},
      {"y", Presence::required, [](const Json& v, R& r) { return read_number(v, r.y); }},
      {"width", Presence::required, [](const Json& v, R& r) { return read_number(v, r.width); }},
      {"height", Presence::required, [](const Json& v, R& r) { return read_number(v, r.height); }},
  }};
  return read_record_fields(value, kShape, kFields);
}

}  // namespace tavio::app
