#pragma once

#include <string>

namespace tavio {

// A random version-4 UUID, lower-case, 8-4-4-4-12. For names that must not collide (files,
// request ids), not for secrets.
std::string new_uuid_v4();

}  // namespace tavio
