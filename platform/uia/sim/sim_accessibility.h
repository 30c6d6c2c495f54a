#pragma once
// A scripted accessibility tree. A test builds the desktop's windows and controls as nodes,
// reads back the actions taken on them (timeline: "invoke OK", "focus Name", "set_value Name
// text"), and counts the element references alive, so a leak or a double release shows.
// A node's unreadable property is an empty optional; a removed node answers every call as an
// element that is no longer available. A node may be listed twice among its parent's children,
// as an application with a faulty tree lists it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/uia/accessibility.h"
#include "platform/uia/sim/event_log.h"
#include "platform/uia/sim/sim_clock.h"

namespace tavio::platform::uia::sim {

struct SimNode {
  std::string label;  // names the node in the timeline
  std::optional<std::int32_t> control_type = 50000;
  std::optional<bool> control_element = true;
  std::optional<std::string> name = std::string();
  std::optional<std::string> automation_id = std::string();
  std::optional<std::string> class_name = std::string();
  std::optional<Rect> rect = Rect{};
  std::optional<bool> enabled = true;
  std::optional<bool> focused = false;
  std::optional<bool> shown = true;
  bool offers_invoke = false;
  bool offers_value = false;
  std::string value;
  // set_value answers success and leaves the value as it was (an application that ignores it).
  bool ignores_value = false;
  // Its text reads empty whatever it holds, as its toolkit is known to answer (a GTK 4 entry).
  bool hides_text = false;
  // A spin button showing text it marks as no valid entry.
  bool rejects_text = false;
  // set_focus answers success and the focus stays where it was.
  bool ignores_focus = false;
  // The next action on the node fails with this text.
  std::optional<std::string> action_fault;
  bool removed = false;
  std::vector<std::shared_ptr<SimNode>> children;
  std::weak_ptr<SimNode> parent;
};

class SimAccessibility final : public AccessibilityTree {
 public:
  SimAccessibility(std::shared_ptr<EventLog> log, std::shared_ptr<SimClock> clock);

  Outcome<std::unique_ptr<AccessibilityClient>> connect() override;

  std::shared_ptr<SimNode> desktop() const;
  // Adds `node` as the last child of `parent` and returns it.
  std::shared_ptr<SimNode> add(const std::shared_ptr<SimNode>& parent, SimNode node);
  // The node answers for a top-level window handle.
  void set_window(std::uint64_t handle, std::shared_ptr<SimNode> node);
  // The node and everything below it leave the tree; references to them go stale.
  void remove(const std::shared_ptr<SimNode>& node);
  // Changes a node while no element call runs.
  template <typename F>
  void edit(const std::shared_ptr<SimNode>& node, F change) {
    std::lock_guard lock(state_->mutex);
    change(*node);
  }
  // Every step of a walk (reading one element's children) takes this long in virtual time:
  // a slow application, or a tree too large to walk within a search's time-out.
  void set_step_cost(std::chrono::milliseconds cost);
  // The process's windows are not in the tree (an application without accessibility).
  void set_off_tree(std::uint32_t process_id);
  // The next connect fails with `message`.
  void fail_connect(std::string message);
  // Element references handed out and not yet released.
  int live_references() const;

  struct State {
    std::mutex mutex;
    std::shared_ptr<EventLog> log;
    std::shared_ptr<SimClock> clock;
    std::shared_ptr<SimNode> desktop;
    std::map<std::uint64_t, std::shared_ptr<SimNode>> windows;
    std::set<std::uint32_t> off_tree;
    std::optional<std::string> connect_fault;
    std::chrono::milliseconds step_cost{0};
    int live = 0;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tavio::platform::uia::sim
