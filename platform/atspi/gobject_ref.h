#pragma once
// An owned reference to a GObject that libatspi handed out; released on the AT-SPI worker's
// thread like every other libatspi call, so only worker jobs may hold one.

#include <glib-object.h>

#include <memory>

namespace tavio::platform::atspi {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

template <class T>
using Ref = std::unique_ptr<T, GObjectUnref>;

// A reference of our own to an object libatspi lends us (an event's source, a borrowed child).
template <class T>
Ref<T> retained(T* object) {
  return Ref<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace tavio::platform::atspi
