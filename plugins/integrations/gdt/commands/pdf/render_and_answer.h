#pragma once
// The steps every PDF command ends with: the renderer runs on the blocking pool, its result is
// answered, its failure answered as a PdfResult, an aborted job raised as Internal. Log lines
// and breadcrumbs carry each command's own words.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/integrations/gdt/api/pdf/pdf_file_output.h"
#include "plugins/integrations/gdt/error.h"
#include "plugins/integrations/gdt/io/file_system.h"
#include "plugins/integrations/gdt/models/config/gdt_config.h"
#include "shell/call.h"

namespace tavio::gdt {

enum class PdfCommand { export_pdf, export_to_folder, gdt_preview, preview };

struct RenderJob {
  GdtPdfSettings settings;
  std::string text;
  std::optional<std::string> patient_name;
  PdfOutput output;
};

struct NoteArguments {
  std::string content;
  std::optional<std::string> patient_name;
};

// "content" (required) then "patientName" (optional); none after the call was rejected with
// the shell's argument failure.
std::optional<NoteArguments> read_note_arguments(const shell::Call& call);

// The configuration for a PDF command, or none after the call was rejected with Internal
// ("Failed to load config: ...") and the failure logged under the command's name.
boost::asio::awaitable<std::optional<GdtConfig>> load_pdf_config(const shell::Call& call,
                                                                 std::string_view command);

// `preview_type` is the previewType argument of generate_pdf_preview (empty otherwise).
boost::asio::awaitable<void> render_and_answer(shell::Call call, PdfCommand command,
                                               std::string preview_type, RenderJob job);

// The preview folder exists afterwards, or the PdfError "Failed to create temp folder: ...";
// "Failed to create output folder: ..." for an export folder.
enum class FolderRole { output, preview };
std::expected<void, GdtError> ensure_folder(FileSystem& fs, const std::filesystem::path& folder,
                                            FolderRole role);

}  // namespace tavio::gdt
