#pragma once
// The atoms the X11 clipboard speaks in: the selection, the text forms, the INCR protocol and the
// targets that ask an owner to do something rather than give a form.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

namespace tavio::platform::clipboard::x11 {

struct Atoms {
  Atom clipboard, targets, utf8, text, plain_utf8, incr, property, multiple, atom_pair, timestamp,
      save_targets, manager, save_property, delete_target, insert_selection, insert_property;
  explicit Atoms(Display* d)
      : clipboard(XInternAtom(d, "CLIPBOARD", False)),
        targets(XInternAtom(d, "TARGETS", False)),
        utf8(XInternAtom(d, "UTF8_STRING", False)),
        text(XInternAtom(d, "TEXT", False)),
        plain_utf8(XInternAtom(d, "text/plain;charset=utf-8", False)),
        incr(XInternAtom(d, "INCR", False)),
        property(XInternAtom(d, "TAVIO_CLIPBOARD", False)),
        multiple(XInternAtom(d, "MULTIPLE", False)),
        atom_pair(XInternAtom(d, "ATOM_PAIR", False)),
        timestamp(XInternAtom(d, "TIMESTAMP", False)),
        save_targets(XInternAtom(d, "SAVE_TARGETS", False)),
        manager(XInternAtom(d, "CLIPBOARD_MANAGER", False)),
        save_property(XInternAtom(d, "TAVIO_SAVE_TARGETS", False)),
        delete_target(XInternAtom(d, "DELETE", False)),
        insert_selection(XInternAtom(d, "INSERT_SELECTION", False)),
        insert_property(XInternAtom(d, "INSERT_PROPERTY", False)) {}
  bool is_text(Atom a) const { return a == utf8 || a == XA_STRING || a == text || a == plain_utf8; }
  // Targets that ask the owner to do something rather than give a form of the content.
  bool is_meta(Atom a) const {
    return a == targets || a == multiple || a == timestamp || a == save_targets ||
           a == delete_target || a == insert_selection || a == insert_property;
  }
};

inline std::string atom_name(Display* d, Atom atom) {
  char* name = XGetAtomName(d, atom);
  if (name == nullptr) return {};
  std::string out(name);
  XFree(name);
  return out;
}

}  // namespace tavio::platform::clipboard::x11
