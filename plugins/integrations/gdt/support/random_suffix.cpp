#include "plugins/integrations/gdt/support/random_suffix.h"

#include <string_view>

namespace tavio::gdt {

std::string random_alphanumeric(std::mt19937_64& rng, std::size_t count) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(kAlphabet[pick(rng)]);
  return out;
}

std::string random_file_suffix() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return random_alphanumeric(rng, 6);
}

}  // namespace tavio::gdt
