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

}  // namespace tavio::platform::atspi
