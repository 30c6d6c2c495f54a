#include "platform/uia/atspi/atspi_failure.h"

#include <string_view>

namespace tavio::platform::uia::atspi {
namespace {

// Errors that mean the object (or its whole application) is gone.
bool means_gone(std::string_view message) {
  for (std::string_view marker :
       {"UnknownObject", "Unknown object", "ServiceUnknown", "was not provided by any",
        "No such object", "defunct", "disconnected from message bus"}) {
    if (message.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

// Errors of a call that its application did not answer within the call's time.
bool means_no_answer(std::string_view message) {
  for (std::string_view marker :
       {"timeout", "Timeout", "timed out", "Timed out", "NoReply", "Did not receive a reply"}) {
    if (message.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

Failure failure_of(GError* error) {
  Failure out{Failure::Kind::failed, error != nullptr ? error->message : "unknown AT-SPI error"};
  if (means_gone(out.message)) {
    out.kind = Failure::Kind::not_available;
  } else if (means_no_answer(out.message)) {
    out.kind = Failure::Kind::no_answer;
  }
  if (error != nullptr) g_error_free(error);
  return out;
}

}  // namespace tavio::platform::uia::atspi
