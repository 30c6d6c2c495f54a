#pragma once
// Wi-Fi for tests and simulated runs: keeps the profiles it was asked to add, records every call
// in order, and answers each operation with the outcomes scripted for it, success once they are
// used up. A scripted hang holds the call until its time limit and then reports it timed out, as
// a stopped tool would.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/wlan/wlan.h"

namespace tavio::platform::wlan::sim {

enum class Op { active, add, up, down, remove };

struct SimCall {
  Op op = Op::active;
  std::string uuid{};                       // up, down, remove: the profile asked for
  std::string name{};                       // add
  std::string ssid{};                       // add
  std::optional<std::string> passphrase{};  // up
  runtime::Duration limit{};
  friend bool operator==(const SimCall&, const SimCall&) = default;
};

class SimWlan final : public Wlan {
 public:
  struct Outcome {
    std::optional<WlanFailure> failure;
    bool hang = false;
  };

  AsyncWlanResult<std::optional<WlanConnection>> active_wifi_connection(
      runtime::Duration limit) override;
  AsyncWlanResult<std::string> add_hotspot_profile(std::string name, std::string ssid,
                                                   runtime::Duration limit) override;
  AsyncWlanResult<void> bring_up(std::string uuid, std::optional<std::string> passphrase,
                                 runtime::Duration limit) override;
  AsyncWlanResult<void> bring_down(std::string uuid, runtime::Duration limit) override;
  AsyncWlanResult<void> delete_profile(std::string uuid, runtime::Duration limit) override;

  void set_active(std::optional<WlanConnection> connection);
  void script(Op op, Outcome outcome);
  void fail_next(Op op, WlanFailure failure) { script(op, Outcome{std::move(failure), false}); }
  void hang_next(Op op) { script(op, Outcome{std::nullopt, true}); }

  std::vector<SimCall> calls() const;
  // Profiles added and not yet deleted, by UUID.
  std::map<std::string, WlanConnection> profiles() const;

 private:
  // Records the call and takes the next scripted outcome for it.
  Outcome begin(SimCall call);
  static AsyncWlanResult<void> finish(Outcome outcome, runtime::Duration limit);

  mutable std::mutex mu_;
  std::vector<SimCall> calls_;
  std::map<Op, std::deque<Outcome>> scripts_;
  std::map<std::string, WlanConnection> profiles_;
  std::optional<WlanConnection> active_;
  int next_profile_ = 1;
};

}  // namespace tavio::platform::wlan::sim
