// WebKitGTK and JavaScriptCore are built without RTTI yet call the shared_ptr control-block
// code this executable exports (the GTK module takes its symbols from here). The first copy
// of that code in link order is the one every caller gets, so this file comes first and is
// compiled without UBSan's vptr check: otherwise the check flags the engine's own objects when
// its garbage collector releases them, and ends a sanitizer build's windowed program.

#include <memory>

namespace tavio::main_support {

// Never called: it only makes this file emit the control block's release path.
void emit_shared_pointer_release() {
  auto value = std::make_shared<int>(0);
  std::shared_ptr<int> copy = value;
}

}  // namespace tavio::main_support
