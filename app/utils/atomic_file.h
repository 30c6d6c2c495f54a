#pragma once
// The application's whole-file replacement is the shared one of base/.

#include "base/atomic_file.h"

namespace tavio::app {

using tavio::write_file_atomically;

}  // namespace tavio::app
