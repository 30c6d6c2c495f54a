#include "runtime/select.h"

#include <random>

namespace tavio::runtime::detail {

std::size_t random_below(std::size_t n) {
  // Per thread, so concurrent selects never contend; fairness needs no better randomness.
  thread_local std::minstd_rand generator{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator);
}

}  // namespace tavio::runtime::detail
