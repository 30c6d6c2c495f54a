/*
 * Renders a channel error as display text or as a short debug form; only a lag includes its count.
 */
#include "runtime/channel_error.h"

#include <fmt/format.h>

namespace tavio::runtime {

std::string ChannelError::message() const {
  switch (kind_) {
    case Kind::empty:
      return "channel empty";
    case Kind::full:
      return "no available capacity";
    case Kind::closed:
      return "channel closed";
    case Kind::timed_out:
      return "timed out waiting on channel";
    case Kind::lagged:
      return fmt::format("channel lagged by {}", missed_);
  }
  // Every enumerator returns above, so this is reached only by a value outside them. Leaving out a
  // default lets compilers warn about an unhandled kind.
  return "channel error";
}

std::string ChannelError::debug() const {
  switch (kind_) {
    case Kind::empty:
      return "Empty";
    case Kind::full:
      return "Full";
    case Kind::closed:
      return "Closed";
    case Kind::timed_out:
      return "Timeout";
    case Kind::lagged:
      return fmt::format("Lagged({})", missed_);
  }
  return "Error";
}

}  // namespace tavio::runtime
