/*
 * Switches TZ and later restores it, calling tzset after both changes because the C library may
 * otherwise keep using the zone it loaded earlier.
 */
#include "testing/scoped_time_zone.h"

#include <cstdlib>
#include <ctime>

namespace tavio::testing {

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
  if (const char* tz = std::getenv("TZ")) saved_ = tz;
  setenv("TZ", zone.c_str(), 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (saved_) {
    setenv("TZ", saved_->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace tavio::testing
