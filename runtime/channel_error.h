#pragma once
// Why a channel operation did not deliver: the one error type of every channel. A send that
// did not happen hands its value back in SendError, so the caller never loses it.

#include <cstdint>
#include <string>

namespace tavio::runtime {

class ChannelError {
 public:
  enum class Kind {
    empty,      // nothing to receive yet
    full,       // a bounded channel has no free place
    closed,     // the other side is gone (receivers first drain what was sent)
    timed_out,  // a blocking call's time-out passed
    lagged,     // a broadcast receiver fell behind and `missed` values were overwritten
  };

  static ChannelError empty() { return ChannelError(Kind::empty); }
  static ChannelError full() { return ChannelError(Kind::full); }
  static ChannelError closed() { return ChannelError(Kind::closed); }
  static ChannelError timed_out() { return ChannelError(Kind::timed_out); }
  static ChannelError lagged(std::uint64_t missed) { return ChannelError(Kind::lagged, missed); }

  Kind kind() const noexcept { return kind_; }
  bool is(Kind kind) const noexcept { return kind_ == kind; }
  std::uint64_t missed() const noexcept { return missed_; }

  // Display text: "channel closed", "no available capacity", "channel lagged by 3"...
  std::string message() const;
  // Debug form used in log lines: "Closed", "Full", "Lagged(3)"...
  std::string debug() const;

  bool operator==(const ChannelError&) const = default;

 private:
  explicit ChannelError(Kind kind, std::uint64_t missed = 0) : kind_(kind), missed_(missed) {}

  Kind kind_;
  std::uint64_t missed_;
};

template <typename T>
struct SendError {
  ChannelError error;
  T value;
};

}  // namespace tavio::runtime
