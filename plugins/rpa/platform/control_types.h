#pragma once
// The standard control types (50000 to 50040) by number and name, and the fifteen that map to
// an element role, both ways.

#include <cstdint>
#include <optional>
#include <string_view>

#include "plugins/rpa/types/selector.h"

namespace tavio::rpa {

inline constexpr std::int32_t kFirstControlType = 50000;
inline constexpr std::int32_t kLastControlType = 50040;

bool is_standard_control_type(std::int32_t control_type);
// "Button", "Pane", ...; empty outside the standard range.
std::string_view control_type_name(std::int32_t control_type);
std::int32_t control_type_of(ElementRole role);
// None for a control type no role names ("unknown" to the page).
std::optional<ElementRole> role_of(std::int32_t control_type);

}  // namespace tavio::rpa
