#include "app/ipc/window_records.h"

namespace tavio::json {

namespace {
using Json = nlohmann::json;
}  // namespace

template <>
std::expected<app::SystemMenuLabels, std::string> read_record(const Json& value) {
  using R = app::SystemMenuLabels;
  static constexpr RecordShape kShape{"SystemMenuLabels", "struct SystemMenuLabels with 6 elements"};
  static constexpr std::array<FieldSpec<R>, 6> kFields{{
      {"restore", Presence::required, &read_member<&R::restore, read_string>},
      {"move", Presence::required, &read_member<&R::move, read_string>},
      {"size", Presence::required, &read_member<&R::size, read_string>},
      {"minimize", Presence::required, &read_member<&R::minimize, read_string>},
      {"maximize", Presence::required, &read_member<&R::maximize, read_string>},
      {"close", Presence::required, &read_member<&R::close, read_string>},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<app::WidgetHitRectPayload, std::string> read_record(const Json& value) {
  using R = app::WidgetHitRectPayload;
  static constexpr RecordShape kShape{"WidgetHitRectPayload", "struct WidgetHitRectPayload with 4 elements"};
  static constexpr std::array<FieldSpec<R>, 4> kFields{{
      {"x", Presence::required, &read_member<&R::x, read_number>},
      {"y", Presence::required, &read_member<&R::y, read_number>},
      {"width", Presence::required, &read_member<&R::width, read_number>},
      {"height", Presence::required, &read_member<&R::height, read_number>},
  }};
  return read_record_fields(value, kShape, kFields);
}

}  // namespace tavio::json
