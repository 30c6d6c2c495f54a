#pragma once
// Cuts the decoded text of a GDT file into candidate lines. Files in the wild come with CR LF,
// LF only, or no line ends at all (fields run together), so three strategies are tried in
// turn: standard lines, a walk along the declared lengths, and any non-blank line.

#include <string>
#include <string_view>
#include <vector>

namespace tavio::gdt {

std::vector<std::string> split_gdt_lines(std::string_view text);

}  // namespace tavio::gdt
