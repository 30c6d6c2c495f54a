#pragma once
// Crash-report breadcrumbs of the GDT bridge. They travel as log records on the target
// "crash::breadcrumb" with the fields "category" and "type"; the crash reporter's log sink
// turns them into breadcrumbs, so this code needs no handle to the reporter. Messages must
// already be free of full paths and patient data.

#include <string>
#include <string_view>

#include "base/log.h"

namespace tavio::gdt {

inline constexpr std::string_view kBreadcrumbTarget = "crash::breadcrumb";

void add_breadcrumb(std::string_view category, log::Level level, std::string message);

}  // namespace tavio::gdt
