#pragma once
// Whether the recorder already holds the request of the first file fetched over a new Wi-Fi
// link. It does only when a Bluetooth LE download was fetching that file when the link came up
// and moves to the link to fetch it again; a link set up while nothing was fetching, or used by
// a run that starts later, has to ask for its first file like any other.
//
// Decided once, by whichever comes first: the set-up that woke such a download (arm), or the
// link's first download (take), which then asks for its file itself. A download that took the
// link before the set-up's decision therefore never skips its request.

#include <atomic>
#include <cstdint>

namespace tavio::quorvelle::wifi {

class SwitchedRequest {
 public:
  // The set-up's side. True when no download has begun on the link: its first download will
  // skip the request. False when one already has.
  bool arm();

  // The download's side, at its start. True exactly once, for the first download after an arm;
  // every later download (and a first one without an arm) asks for its file. A shortcut that
  // fails is not offered again: the recorder may have dropped the request meanwhile.
  bool take();

  // The next download will skip its request.
  bool armed() const { return state_.load() == State::armed; }

 private:
  enum class State : std::uint8_t { undecided, armed, spent };
  std::atomic<State> state_{State::undecided};
};

}  // namespace tavio::quorvelle::wifi
