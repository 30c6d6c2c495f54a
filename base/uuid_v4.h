#pragma once
// A fresh random (version 4) UUID in its 36-character hyphenated lower-case form.

#include <string>

namespace tavio {

std::string random_uuid_v4();

}  // namespace tavio
