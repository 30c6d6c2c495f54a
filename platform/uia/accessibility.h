#pragma once
// The accessibility tree of other applications: their windows and controls as elements with a
// kind, texts, a rectangle, state, and the actions they offer (invoke, set a value, take
// focus).
//
// An Element is a counted reference to one object of the tree. Copies share it; the object is
// released when the last copy goes. References outlive the call that produced them (the
// automation session keeps them under numbered handles) and may be used from any thread.
//
// Kinds are the standard control-type numbers 50000 to 50040 (50000 Button, 50004 Edit,
// 50032 Window, ...); a backend whose platform names kinds otherwise maps them to these. A
// value outside that range is reported as it is, and callers treat it as unreadable.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uia/geometry.h"

namespace tavio::platform::uia {

struct Failure {
  enum class Kind : std::uint8_t {
    failed,         // the platform refused or could not answer
    not_available,  // the element no longer exists in its application
    no_answer,      // its application did not answer in time (hung, or stopped)
  };
  Kind kind = Kind::failed;
  std::string message;
  friend bool operator==(const Failure&, const Failure&) = default;
};

template <typename T>
using Outcome = std::expected<T, Failure>;

class Element;

// One object of the tree, as a backend represents it. Reads and actions block the caller.
class AccessibleObject {
 public:
  virtual ~AccessibleObject() = default;

  virtual Outcome<std::int32_t> control_type() const = 0;
  // Part of the tree's control view (not a purely structural object).
  virtual Outcome<bool> is_control_element() const = 0;
  virtual Outcome<std::string> name() const = 0;
  virtual Outcome<std::string> automation_id() const = 0;
  virtual Outcome<std::string> class_name() const = 0;
  virtual Outcome<Rect> bounding_rectangle() const = 0;
  virtual Outcome<bool> is_enabled() const = 0;
  virtual Outcome<bool> has_keyboard_focus() const = 0;
  // Shown to the user: not hidden by its application (nor behind another tab's page), of a
  // non-zero size, and meeting its window's visible area.
  virtual Outcome<bool> is_shown() const = 0;
  // Succeeds while the object is still part of its application's tree (asked of the
  // application, not of a cache); fails with not_available once it has gone.
  virtual Outcome<void> confirm_present() const = 0;

  // Whether the object offers the action; a failed query is a failure, not "no".
  virtual Outcome<bool> offers_invoke() const = 0;
  virtual Outcome<bool> offers_value() const = 0;
  virtual Outcome<void> invoke() = 0;
  virtual Outcome<void> set_focus() = 0;
  virtual Outcome<void> set_value(std::string_view value) = 0;
  // The text the element holds now, as its application answers it (for reading back a change).
  virtual Outcome<std::string> value() const = 0;
  // Makes the element's whole text its selection, through its own text interface (where the
  // keys that select everything do not); a failure where it offers none.
  virtual Outcome<void> select_whole_text() {
    return std::unexpected(Failure{Failure::Kind::failed, "no text selection"});
  }
  // The process of the element's application; a failure where the tree does not say.
  virtual Outcome<std::uint32_t> process_id() const {
    return std::unexpected(Failure{Failure::Kind::failed, "no process id"});
  }
  // The element's toolkit is known to answer its text as empty whatever it holds (a GTK 4
  // entry): an empty read of it proves nothing.
  virtual Outcome<bool> hides_its_text() const { return false; }
  // A spin button marks the text it shows as no valid entry (a number field given letters): that
  // text is not its value.
  virtual Outcome<bool> rejects_its_text() const { return false; }
  // A cell of a spreadsheet document: typing into it goes to an editor of its own, and the cell
  // holds the text only once Enter puts it there.
  virtual Outcome<bool> is_spreadsheet_cell() const { return false; }

  // The element's children in its own order, taken from its own list (an application's sibling
  // indexes may be wrong). A parent that manages a huge number of descendants (a spreadsheet)
  // answers the ones a user can see or reach rather than all of them.
  virtual Outcome<std::vector<Element>> children() const = 0;
  // Both name the same object of the tree.
  virtual Outcome<bool> same_as(const AccessibleObject& other) const = 0;
  // Equal for two elements of one connection that name the same object: a walk's key for
  // objects it has seen.
  virtual const void* identity() const = 0;
};

class Element {
 public:
  explicit Element(std::shared_ptr<AccessibleObject> object) : object_(std::move(object)) {}

  AccessibleObject& operator*() const { return *object_; }
  AccessibleObject* operator->() const { return object_.get(); }

 private:
  std::shared_ptr<AccessibleObject> object_;
};

// A connection to the tree for one calling thread's work: one search. The window queries made
// through it share what they need of the window system while it lasts, never after.
class AccessibilityClient {
 public:
  virtual ~AccessibilityClient() = default;
  // The desktop: every application's windows are below it.
  virtual Outcome<Element> root() = 0;
  // The element of a top-level window.
  virtual Outcome<Element> element_from_window(std::uint64_t window_handle) = 0;
  // The search's time ends then: from now on no call of its elements waits past it (an
  // application that does not answer is given up at the deadline), and an application that
  // did not answer one of them is not asked again until the next bound. Elements kept after
  // the client has gone are not bound by it.
  virtual void bound_calls_until(std::chrono::steady_clock::time_point) {}
  // Whether the process has its objects in the tree at all (an application without them, such
  // as one whose toolkit has no accessibility, can only be driven by input).
  virtual Outcome<bool> has_application(std::uint32_t process_id) = 0;
};

class AccessibilityTree {
 public:
  virtual ~AccessibilityTree() = default;
  virtual Outcome<std::unique_ptr<AccessibilityClient>> connect() = 0;
};

}  // namespace tavio::platform::uia
