#include "plugins/rpa/error.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace tavio::rpa {
namespace {

struct Case {
  RpaError error;
  std::string display;
  std::string code;
};

TEST(RpaError, EveryVariantHasItsTextAndCode) {
  const std::vector<Case> cases = {
      {RpaError::session_not_found(), "Session not found", "RPA_SESSION_NOT_FOUND"},
      {RpaError::session_already_active(), "A session is already active",
       "RPA_SESSION_ALREADY_ACTIVE"},
      {RpaError::element_not_found(0), "Element not found: handle 0", "RPA_ELEMENT_NOT_FOUND"},
      {RpaError::element_stale(17), "Element stale: handle 17", "RPA_ELEMENT_STALE"},
      {RpaError::element_stale(std::numeric_limits<std::uint64_t>::max()),
       "Element stale: handle 18446744073709551615", "RPA_ELEMENT_STALE"},
      {RpaError::selector_parse("x"), "Selector parse error: x", "RPA_SELECTOR_PARSE"},
      {RpaError::platform(""), "Platform error: ", "RPA_PLATFORM_ERROR"},
      {RpaError::internal("Task join error: boom"), "Internal error: Task join error: boom",
       "RPA_INTERNAL"},
      {RpaError::timeout(" padded "), "Timeout:  padded ", "RPA_TIMEOUT"},
      {RpaError::invalid_argument("text must not be empty"),
       "Invalid argument: text must not be empty", "RPA_INVALID_ARGUMENT"},
      {RpaError::overlay_not_authorized(), "Overlay not authorized", "RPA_OVERLAY_NOT_AUTHORIZED"},
      {RpaError::platform_not_supported("linux"), "Platform not supported: linux",
       "RPA_PLATFORM_NOT_SUPPORTED"},
      {RpaError::accessibility_not_granted(), "Accessibility permission not granted",
       "RPA_ACCESSIBILITY_NOT_GRANTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.error_code(), c.code);
    // Exactly two members, message first.
    nlohmann::ordered_json expected = nlohmann::ordered_json::object();
    expected["message"] = c.display;
    expected["error_code"] = c.code;
    EXPECT_EQ(c.error.serialize().dump(), expected.dump());
  }
}

TEST(RpaError, LargestHandleSerialisesInFull) {
  EXPECT_EQ(RpaError::element_not_found(std::numeric_limits<std::uint64_t>::max()).serialize().dump(),
            R"({"message":"Element not found: handle 18446744073709551615",)"
            R"("error_code":"RPA_ELEMENT_NOT_FOUND"})");
}

}  // namespace
}  // namespace tavio::rpa
