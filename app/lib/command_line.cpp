#include "app/lib/command_line.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "app/lib/crash/crash_reporting.h"

namespace tavio::app {
namespace {

constexpr std::array<std::string_view, 3> kGdtSwitches = {"--gdt", "-gdt", "/gdt"};
constexpr std::array<std::string_view, 2> kHelpSwitches = {"--help", "-h"};

bool is_gdt_switch(std::string_view a) { return std::ranges::find(kGdtSwitches, a) != kGdtSwitches.end(); }

}  // namespace

bool wants_help(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (is_gdt_switch(args[i]) || args[i] == crash::kCrashReporterSwitch) {
      ++i;  // a value, not a switch
      continue;
    }
    if (std::ranges::find(kHelpSwitches, args[i]) != kHelpSwitches.end()) return true;
  }
  return false;
}

std::string usage_text(std::string_view program) {
  return fmt::format(
      "Usage: {} [--headless] [--debug] [--gdt FILE] [taviovelmar://...]\n"
      "\n"
      "  --headless        run without a display: the main window's page is standard input\n"
      "                    and output, one JSON object per line\n"
      "  --debug           trace-level logging, also on standard output\n"
      "  --gdt FILE        import the patient of a GDT file at launch (also -gdt, /gdt)\n"
      "  taviovelmar://... a deep link (a sign-in callback); handed to the running instance\n"
      "                    when there is one\n"
      "  --help, -h        print this text and exit\n",
      program);
}

std::vector<std::string> unknown_switches(std::span<const std::string> args) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& a = args[i];
    if (is_gdt_switch(a) || a == crash::kCrashReporterSwitch) {
      ++i;
      continue;
    }
    if (a == "--headless" || a == "--debug" || std::ranges::find(kHelpSwitches, a) != kHelpSwitches.end())
      continue;
    if (a.size() > 1 && a.front() == '-') out.push_back(a);
  }
  return out;
}

}  // namespace tavio::app
