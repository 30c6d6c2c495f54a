/*
 * Reads the first three fields of /proc/loadavg; an unreadable file gives two spaces.
 */
#include "testing/load_average.h"

#include <fstream>

namespace tavio::testing {

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace tavio::testing
