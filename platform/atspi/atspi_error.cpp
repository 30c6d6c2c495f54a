#include "platform/atspi/atspi_error.h"

namespace tavio::platform::atspi {

std::string_view AtspiError::code() const {
  switch (kind) {
    case Kind::Unavailable:
      return "ATSPI_UNAVAILABLE";
    case Kind::Timeout:
      return "ATSPI_TIMEOUT";
    case Kind::Stopped:
      return "ATSPI_STOPPED";
    case Kind::Failed:
      break;
  }
  return "ATSPI_FAILED";
}

}  // namespace tavio::platform::atspi
