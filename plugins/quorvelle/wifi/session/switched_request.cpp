#include "plugins/quorvelle/wifi/session/switched_request.h"

namespace tavio::quorvelle::wifi {

bool SwitchedRequest::arm() {
  auto expected = State::undecided;
  return state_.compare_exchange_strong(expected, State::armed) || expected == State::armed;
}

bool SwitchedRequest::take() { return state_.exchange(State::spent) == State::armed; }

}  // namespace tavio::quorvelle::wifi
