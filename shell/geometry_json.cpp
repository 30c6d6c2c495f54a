/*
 * Converts geometry values to and from the JSON that pages exchange. The to_json overloads build
 * plain objects, and a monitor nests the size and position forms. Both readers take the same path:
 * two_numbers checks the fields, is_physical picks the unit, and the first failure's message is
 * returned unchanged. Physical results are rounded to whole pixels, while logical ones keep their
 * fractions.
 */
#include "shell/geometry_json.h"

#include <cmath>

namespace tavio::shell {
namespace {

std::expected<std::pair<double, double>, std::string> two_numbers(const nlohmann::json& value,
                                                                  const char* a, const char* b) {
  if (!value.is_object())
    return std::unexpected(std::string("expected an object with ") + a + " and " + b);
  auto ia = value.find(a);
  auto ib = value.find(b);
  if (ia == value.end() || ib == value.end() || !ia->is_number() || !ib->is_number()) {
    return std::unexpected(std::string("expected numbers ") + a + " and " + b);
  }
  double va = ia->get<double>();
  double vb = ib->get<double>();
  // Far beyond any screen; keeps the conversions to pixels in range.
  constexpr double kLimit = 1'000'000;
  // Finiteness needs its own test because NaN > kLimit is false and would pass the range check.
  // Exactly 1000000 is still accepted.
  if (!std::isfinite(va) || !std::isfinite(vb) || std::abs(va) > kLimit || std::abs(vb) > kLimit) {
    return std::unexpected(std::string("numbers out of range"));
  }
  return std::make_pair(va, vb);
}

// A missing type counts as logical. The match is case-sensitive, and a type that is not a string,
// such as 5 or null, equals neither name and ends in the error.
std::expected<bool, std::string> is_physical(const nlohmann::json& value) {
  auto it = value.find("type");
  if (it == value.end() || *it == "Logical") return false;
  if (*it == "Physical") return true;
  return std::unexpected(std::string("type must be \"Logical\" or \"Physical\""));
}

}  // namespace

nlohmann::json to_json(PhysicalSize size) {
  return {{"width", size.width}, {"height", size.height}};
}

nlohmann::json to_json(PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }

nlohmann::json to_json(const Monitor& monitor) {
  // A monitor without a name still gets the key, with JSON null as its value.
  return {{"name", monitor.name ? nlohmann::json(*monitor.name) : nlohmann::json()},
          {"size", to_json(monitor.size)},
          {"position", to_json(monitor.position)},
          {"workArea",
           {{"position", to_json(monitor.work_area.position)},
            {"size", to_json(monitor.work_area.size)}}},
          {"scaleFactor", monitor.scale_factor}};
}

std::expected<std::variant<LogicalSize, PhysicalSize>, std::string> size_from_json(
    const nlohmann::json& value) {
  auto numbers = two_numbers(value, "width", "height");
  if (!numbers) return std::unexpected(numbers.error());
  auto [w, h] = *numbers;
  // Must come before the casts below: -1 cast to std::uint32_t would become 4294967295. Positions
  // have no such check, as negative coordinates are valid there.
  if (w < 0 || h < 0) return std::unexpected(std::string("sizes cannot be negative"));
  auto physical = is_physical(value);
  if (!physical) return std::unexpected(physical.error());
  if (*physical) {
    return PhysicalSize{static_cast<std::uint32_t>(std::lround(w)),
                        static_cast<std::uint32_t>(std::lround(h))};
  }
  return LogicalSize{w, h};
}

std::expected<std::variant<LogicalPosition, PhysicalPosition>, std::string> position_from_json(
    const nlohmann::json& value) {
  auto numbers = two_numbers(value, "x", "y");
  if (!numbers) return std::unexpected(numbers.error());
  auto [x, y] = *numbers;
  auto physical = is_physical(value);
  if (!physical) return std::unexpected(physical.error());
  if (*physical) {
    // lround rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
    return PhysicalPosition{static_cast<std::int32_t>(std::lround(x)),
                            static_cast<std::int32_t>(std::lround(y))};
  }
  return LogicalPosition{x, y};
}

}  // namespace tavio::shell
