#include "platform/uia/sim/sim_accessibility.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace tavio::platform::uia::sim {
namespace {

using State = SimAccessibility::State;

Failure not_available() { return {Failure::Kind::not_available, "element not available"}; }
Failure unreadable(std::string_view what) {
  return {Failure::Kind::failed, fmt::format("{} cannot be read", what)};
}

class SimElement final : public AccessibleObject {
 public:
  SimElement(std::shared_ptr<State> state, std::shared_ptr<SimNode> node)
      : state_(std::move(state)), node_(std::move(node)) {
    ++state_->live;  // constructed under the state's lock
  }
  ~SimElement() override {
    std::lock_guard lock(state_->mutex);
    --state_->live;
  }

  Outcome<std::int32_t> control_type() const override {
    return read(&SimNode::control_type, "control type");
  }
  Outcome<bool> is_control_element() const override {
    return read(&SimNode::control_element, "control-element flag");
  }
  Outcome<std::string> name() const override { return read(&SimNode::name, "name"); }
  Outcome<std::string> automation_id() const override {
    return read(&SimNode::automation_id, "automation id");
  }
  Outcome<std::string> class_name() const override {
    return read(&SimNode::class_name, "class name");
  }
  Outcome<Rect> bounding_rectangle() const override {
    return read(&SimNode::rect, "bounding rectangle");
  }
  Outcome<bool> is_enabled() const override { return read(&SimNode::enabled, "enabled state"); }
  Outcome<bool> has_keyboard_focus() const override {
    return read(&SimNode::focused, "focus state");
  }
  Outcome<bool> is_shown() const override { return read(&SimNode::shown, "shown state"); }
  Outcome<void> confirm_present() const override {
    std::lock_guard lock(state_->mutex);
    if (node_->removed) return std::unexpected(not_available());
    return {};
  }

  Outcome<bool> offers_invoke() const override {
    std::lock_guard lock(state_->mutex);
    if (node_->removed) return std::unexpected(not_available());
    return node_->offers_invoke;
  }
  Outcome<bool> offers_value() const override {
    std::lock_guard lock(state_->mutex);
    if (node_->removed) return std::unexpected(not_available());
    return node_->offers_value;
  }

  Outcome<void> invoke() override {
    return act("invoke", std::nullopt, [](SimNode& node) -> Outcome<void> {
      if (!node.offers_invoke)
        return std::unexpected(Failure{Failure::Kind::failed, "no invoke action"});
      return {};
    });
  }
  Outcome<void> set_focus() override {
    return act("focus", std::nullopt, [](SimNode& node) -> Outcome<void> {
      if (!node.ignores_focus) node.focused = true;
      return {};
    });
  }
  Outcome<void> set_value(std::string_view value) override {
    return act("set_value", std::string(value), [&](SimNode& node) -> Outcome<void> {
      if (!node.offers_value) return std::unexpected(Failure{Failure::Kind::failed, "no value"});
      if (!node.ignores_value) node.value = std::string(value);
      return {};
    });
  }

  Outcome<std::string> value() const override {
    std::lock_guard lock(state_->mutex);
    if (node_->removed) return std::unexpected(not_available());
    return node_->value;
  }

  Outcome<bool> hides_its_text() const override {
    std::lock_guard lock(state_->mutex);
    return node_->hides_text;
  }

  Outcome<bool> rejects_its_text() const override {
    std::lock_guard lock(state_->mutex);
    return node_->rejects_text;
  }

  Outcome<std::vector<Element>> children() const override {
    std::lock_guard lock(state_->mutex);
    state_->clock->advance(state_->step_cost);
    if (node_->removed) return std::unexpected(not_available());
    std::vector<Element> out;
    for (const auto& child : node_->children) {
      if (!child->removed) out.emplace_back(std::make_shared<SimElement>(state_, child));
    }
    return out;
  }
  Outcome<bool> same_as(const AccessibleObject& other) const override {
    const auto* sim = dynamic_cast<const SimElement*>(&other);
    return sim != nullptr && sim->node_ == node_;
  }
  const void* identity() const override { return node_.get(); }

 private:
  template <typename T>
  Outcome<T> read(std::optional<T> SimNode::*field, std::string_view what) const {
    std::lock_guard lock(state_->mutex);
    if (node_->removed) return std::unexpected(not_available());
    const auto& value = (*node_).*field;
    if (!value) return std::unexpected(unreadable(what));
    return *value;
  }

  // Runs an action and writes "VERB LABEL" or "VERB LABEL DETAIL" to the timeline.
  template <typename F>
  Outcome<void> act(std::string_view verb, std::optional<std::string> detail, F apply) {
    std::chrono::milliseconds at;
    {
      std::lock_guard lock(state_->mutex);
      if (node_->removed) return std::unexpected(not_available());
      if (node_->action_fault) {
        return std::unexpected(
            Failure{Failure::Kind::failed, *std::exchange(node_->action_fault, std::nullopt)});
      }
      auto applied = apply(*node_);
      if (!applied) return applied;
      at = state_->clock->elapsed();
    }
    state_->log->add(at, detail ? fmt::format("{} {} {}", verb, node_->label, *detail)
                                : fmt::format("{} {}", verb, node_->label));
    return {};
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<SimNode> node_;
};

class SimClient final : public AccessibilityClient {
 public:
  explicit SimClient(std::shared_ptr<State> state) : state_(std::move(state)) {}

  Outcome<Element> root() override {
    std::lock_guard lock(state_->mutex);
    return Element(std::make_shared<SimElement>(state_, state_->desktop));
  }

  Outcome<Element> element_from_window(std::uint64_t window_handle) override {
    std::lock_guard lock(state_->mutex);
    auto it = state_->windows.find(window_handle);
    if (it == state_->windows.end() || it->second->removed) {
      return std::unexpected(
          Failure{Failure::Kind::failed, fmt::format("no window with handle {}", window_handle)});
    }
    return Element(std::make_shared<SimElement>(state_, it->second));
  }

  Outcome<bool> has_application(std::uint32_t process_id) override {
    std::lock_guard lock(state_->mutex);
    return !state_->off_tree.contains(process_id);
  }

 private:
  std::shared_ptr<State> state_;
};

void mark_removed(SimNode& node) {
  node.removed = true;
  for (auto& child : node.children) mark_removed(*child);
}

}  // namespace

SimAccessibility::SimAccessibility(std::shared_ptr<EventLog> log, std::shared_ptr<SimClock> clock)
    : state_(std::make_shared<State>()) {
  state_->log = std::move(log);
  state_->clock = std::move(clock);
  state_->desktop = std::make_shared<SimNode>();
  state_->desktop->label = "desktop";
  state_->desktop->control_type = 50033;  // Pane
  state_->desktop->name = "Desktop";
}

void SimAccessibility::set_off_tree(std::uint32_t process_id) {
  std::lock_guard lock(state_->mutex);
  state_->off_tree.insert(process_id);
}

Outcome<std::unique_ptr<AccessibilityClient>> SimAccessibility::connect() {
  std::lock_guard lock(state_->mutex);
  if (state_->connect_fault) {
    return std::unexpected(
        Failure{Failure::Kind::failed, *std::exchange(state_->connect_fault, std::nullopt)});
  }
  return std::make_unique<SimClient>(state_);
}

std::shared_ptr<SimNode> SimAccessibility::desktop() const { return state_->desktop; }

std::shared_ptr<SimNode> SimAccessibility::add(const std::shared_ptr<SimNode>& parent,
                                               SimNode node) {
  auto added = std::make_shared<SimNode>(std::move(node));
  std::lock_guard lock(state_->mutex);
  added->parent = parent;
  parent->children.push_back(added);
  return added;
}

void SimAccessibility::set_window(std::uint64_t handle, std::shared_ptr<SimNode> node) {
  std::lock_guard lock(state_->mutex);
  state_->windows[handle] = std::move(node);
}

void SimAccessibility::remove(const std::shared_ptr<SimNode>& node) {
  std::lock_guard lock(state_->mutex);
  mark_removed(*node);
  if (auto parent = node->parent.lock()) std::erase(parent->children, node);
}

void SimAccessibility::set_step_cost(std::chrono::milliseconds cost) {
  std::lock_guard lock(state_->mutex);
  state_->step_cost = cost;
}

void SimAccessibility::fail_connect(std::string message) {
  std::lock_guard lock(state_->mutex);
  state_->connect_fault = std::move(message);
}

int SimAccessibility::live_references() const {
  std::lock_guard lock(state_->mutex);
  return state_->live;
}

}  // namespace tavio::platform::uia::sim
