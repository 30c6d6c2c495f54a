#pragma once
// What the PDF, preview and file-opening commands need beyond the configuration: the PDF
// writer, the launcher of the desktop's file handler and the temporary folder. Managed state of
// the plugin, so tests can put their own in.

#include <filesystem>
#include <memory>

#include "plugins/integrations/gdt/api/pdf/pdf_writer.h"
#include "shell/process_launcher.h"

namespace tavio::gdt {

struct GdtPdfServices {
  std::shared_ptr<PdfWriter> writer = haru_pdf_writer();
  std::shared_ptr<shell::ProcessLauncher> launcher = shell::system_launcher();
  // Empty: the system's temporary folder, looked up on each call.
  std::filesystem::path temp_folder;

  std::filesystem::path temporary_folder() const;
  // "tavio_pdf_preview" under the temporary folder.
  std::filesystem::path preview_folder() const;
};

}  // namespace tavio::gdt
