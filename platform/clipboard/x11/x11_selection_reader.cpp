#include "platform/clipboard/x11/x11_selection_reader.h"

#include <poll.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/clipboard/x11/x11_property.h"

namespace tavio::platform::clipboard::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// An owner encodes a form before it answers (a 4K image as TIFF: 3 s): the answer is awaited as
// long as the read's time allows, the chunks of an INCR transfer this long each.
constexpr auto kChunkWait = std::chrono::milliseconds(1000);

// Waits up to `deadline` for an event of `type` on `window` that `accept` takes.
template <class Accept>
std::optional<XEvent> wait_event(Display* d, Window window, int type, Clock::time_point deadline,
                                 Accept accept) {
  XEvent event;
  for (;;) {
    while (XCheckTypedWindowEvent(d, window, type, &event)) {
      if (accept(event)) return event;
    }
    const auto left = deadline - Clock::now();
    if (left <= std::chrono::milliseconds(0)) return std::nullopt;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(
        &fd, 1,
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
    XPending(d);
  }
}

enum class Failure { refused, too_many, too_slow, too_large };

const char* reason_text(Failure failure) {
  switch (failure) {
    case Failure::refused:
      return "not given";
    case Failure::too_many:
      return "past the form bound";
    case Failure::too_slow:
      return "past the time bound";
    case Failure::too_large:
      return "past the size bound";
  }
  return "";
}

// Converts the clipboard to `target` on `window` (which selects PropertyChangeMask) and returns
// the property's type and bytes; an INCR answer is followed chunk by chunk to its end.
std::expected<Property, Failure> convert_on(Display* d, Window window, const Atoms& atoms,
                                            Atom target, Clock::time_point until,
                                            std::size_t room) {
  XConvertSelection(d, atoms.clipboard, target, atoms.property, window, CurrentTime);
  XFlush(d);
  auto notify = wait_event(d, window, SelectionNotify, until, [&](const XEvent& e) {
    return e.xselection.selection == atoms.clipboard && e.xselection.target == target;
  });
  if (!notify) return std::unexpected(Failure::too_slow);
  if (notify->xselection.property == None) return std::unexpected(Failure::refused);
  auto first = take_property(d, window, atoms.property);
  if (!first || first->type == None) return std::unexpected(Failure::refused);
  if (first->type != atoms.incr) {
    if (first->bytes.size() > room) return std::unexpected(Failure::too_large);
    return std::move(*first);
  }
  // Each chunk comes as a new value of the property once the last one was deleted; an empty one
  // ends the transfer. An owner that stops sending for longer than a chunk's wait ends it too.
  Property whole;
  for (;;) {
    auto next = wait_event(d, window, PropertyNotify, std::min(until, Clock::now() + kChunkWait),
                           [&](const XEvent& e) {
                             return e.xproperty.atom == atoms.property &&
                                    e.xproperty.state == PropertyNewValue;
                           });
    if (!next) return std::unexpected(Failure::too_slow);
    auto chunk = take_property(d, window, atoms.property);
    if (!chunk) return std::unexpected(Failure::refused);
    // The INCR property's own creation is also a new value, already read: nothing is there.
    if (chunk->type == None) continue;
    if (chunk->bytes.empty()) {
      // An empty form comes as the closing chunk alone, which carries its type.
      if (whole.type == None) {
        whole.type = chunk->type;
        whole.format = chunk->format;
      }
      return whole;
    }
    whole.type = chunk->type;
    whole.format = chunk->format;
    if (whole.bytes.size() + chunk->bytes.size() > room) {
      return std::unexpected(Failure::too_large);
    }
    whole.bytes += chunk->bytes;
  }
}

// Each conversion on a window of its own: an owner that answers one given up on (or goes on
// with its transfer) writes to a window nobody reads, never into the next conversion's property.
std::expected<Property, Failure> convert(Display* d, const Atoms& atoms, Atom target,
                                         Clock::time_point until, std::size_t room) {
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, window, PropertyChangeMask);
  auto out = convert_on(d, window, atoms, target, until, room);
  XDestroyWindow(d, window);
  return out;
}

}  // namespace

ClipboardContent read_selection_owner(Display* d, const Atoms& atoms, const ReadBounds& bounds) {
  ClipboardContent content;
  const auto until = Clock::now() + bounds.time;
  auto targets = convert(d, atoms, atoms.targets, until, bounds.bytes);
  if (!targets || targets->type != XA_ATOM) return content;
  const auto* list = reinterpret_cast<const long*>(targets->bytes.data());
  const std::size_t count = targets->bytes.size() / sizeof(long);
  bool offers_text = false;
  std::size_t bytes = 0;
  std::vector<Failure> why;  // beside `content.dropped`, for the log
  for (std::size_t i = 0; i < count; ++i) {
    const auto target = static_cast<Atom>(list[i]);
    if (atoms.is_meta(target)) continue;
    if (atoms.is_text(target)) {
      offers_text = true;
    } else {
      content.other_formats = true;
    }
    std::expected<Property, Failure> form = std::unexpected(Failure::too_many);
    if (content.forms.size() >= bounds.forms) {
      form = std::unexpected(Failure::too_many);
    } else if (Clock::now() >= until) {
      form = std::unexpected(Failure::too_slow);
    } else {
      form = convert(d, atoms, target, until, bounds.bytes - bytes);
    }
    std::string name = atom_name(d, target);
    if (!form) {
      content.dropped.push_back(std::move(name));
      why.push_back(form.error());
      continue;
    }
    bytes += form->bytes.size();
    if (target == atoms.utf8) content.text = form->bytes;
    content.forms.push_back(ClipboardForm{std::move(name), atom_name(d, form->type), form->format,
                                          std::move(form->bytes)});
  }
  if (offers_text && !content.text) {
    // The text is what a paste puts back at the least: asked for once more, past the bounds.
    if (auto text = convert(d, atoms, atoms.utf8, Clock::now() + kChunkWait, bounds.bytes)) {
      content.text = text->bytes;
      std::string name = atom_name(d, atoms.utf8);
      if (auto at = std::find(content.dropped.begin(), content.dropped.end(), name);
          at != content.dropped.end()) {
        why.erase(why.begin() + (at - content.dropped.begin()));
        content.dropped.erase(at);
      }
      content.forms.push_back(ClipboardForm{std::move(name), atom_name(d, text->type), text->format,
                                            std::move(text->bytes)});
    }
  }
  content.other_formats = content.other_formats || (offers_text && !content.text);
  if (!content.dropped.empty()) {
    std::string not_read;
    for (std::size_t i = 0; i < content.dropped.size(); ++i) {
      not_read += (i == 0 ? "" : ", ") + content.dropped[i] + " (" + reason_text(why[i]) + ")";
    }
    TAVIO_INFO("app::dictation",
               "[Dictation] [clipboard] Read {} of {} clipboard forms; not read: {}",
               content.forms.size(), content.forms.size() + content.dropped.size(), not_read);
  }
  return content;
}

}  // namespace tavio::platform::clipboard::x11
