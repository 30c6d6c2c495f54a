#pragma once
// Random upper-case letters and digits for file names that must not meet each other.

#include <cstddef>
#include <random>
#include <string>

namespace tavio::gdt {

// `count` characters, each drawn uniformly from "A"-"Z" and "0"-"9".
std::string random_alphanumeric(std::mt19937_64& rng, std::size_t count);
// Six such characters from the calling thread's generator.
std::string random_file_suffix();

}  // namespace tavio::gdt
