/*
 * Sends breadcrumbs as log records, dropping a message early when its level is disabled for the
 * breadcrumb target.
 */
#include "plugins/integrations/gdt/breadcrumbs.h"

namespace tavio::gdt {

void add_breadcrumb(std::string_view category, log::Level level, std::string message) {
  if (!log::enabled(level, kBreadcrumbTarget)) return;
  log::dispatch(level, kBreadcrumbTarget, std::move(message),
                {{"category", std::string(category)}, {"type", "default"}});
}

}  // namespace tavio::gdt
