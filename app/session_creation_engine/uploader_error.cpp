/*
 * Turns an UploaderError into display text by visiting its variant with one overload per
 * alternative, so an added alternative without an overload does not compile.
 */
#include "app/session_creation_engine/uploader_error.h"

#include <fmt/format.h>

namespace tavio::app {

std::string UploaderError::display() const {
  struct Display {
    std::string operator()(const RequestFailed& e) const {
      return "HTTP request failed: " + e.text;
    }
    // A status of 503 with the body "down" reads "Server returned 503: down".
    std::string operator()(const UnexpectedStatus& e) const {
      return fmt::format("Server returned {}: {}", e.status, e.body);
    }
    std::string operator()(const MissingMultipartFields&) const {
      return "missing multipart fields 422";
    }
    std::string operator()(const UnreadableResponse& e) const {
      return "Failed to parse response: " + e.text;
    }
    std::string operator()(const Other& e) const { return e.text; }
  };
  return std::visit(Display{}, variant_);
}

}  // namespace tavio::app
