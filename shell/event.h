#pragma once
// Application events: a name ("quorvelle:state_changed", "deep-link://new-url") and a JSON
// payload, delivered to pages that listen and to native listeners, in emit order.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavio::shell {

using ListenerId = std::uint64_t;

struct Event {
  std::string name;
  nlohmann::json payload;
  std::optional<std::string> target;  // the window label of an emit_to, none for emit
};

using EventHandler = std::function<void(const Event&)>;

// Names are non-empty and made of ASCII letters, digits and - / : _
bool is_valid_event_name(std::string_view name);

}  // namespace tavio::shell
