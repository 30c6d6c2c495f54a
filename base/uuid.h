#pragma once
// Random version-4 UUIDs for names and identifiers that must not meet each other (not for
// secrets: the generator is not a cryptographic one).

#include <string>

namespace tavio {

// Lower-case hexadecimal, 8-4-4-4-12 (36 characters).
std::string random_uuid_v4();

}  // namespace tavio
