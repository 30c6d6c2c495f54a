/*
 * Picks the temporary folder: the configured one if set, else the system's, with /tmp when that
 * lookup fails; previews get a subfolder of it.
 */
#include "plugins/integrations/gdt/commands/pdf/pdf_services.h"

#include <system_error>

namespace tavio::gdt {

std::filesystem::path GdtPdfServices::temporary_folder() const {
  if (!temp_folder.empty()) return temp_folder;
  std::error_code ec;
  auto folder = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : folder;
}

std::filesystem::path GdtPdfServices::preview_folder() const {
  return temporary_folder() / "tavio_pdf_preview";
}

}  // namespace tavio::gdt
