/*
 * Turns a note into a PDF, either in the configured export folder or in a folder the call names.
 * Each command checks its arguments before it touches the disk, loads the configuration, makes
 * sure the folder exists and then hands a RenderJob to render_and_answer, which takes over the
 * call. A helper that comes back empty or false has already answered the call, so the command just
 * returns.
 */
#include "plugins/integrations/gdt/commands/pdf/pdf_commands.h"

#include <fmt/format.h>

#include "base/log.h"
#include "plugins/integrations/common/call_args.h"
#include "plugins/integrations/gdt/api/pdf/pdf_result.h"
#include "plugins/integrations/gdt/commands/pdf/pdf_services.h"
#include "plugins/integrations/gdt/commands/pdf/render_and_answer.h"
#include "plugins/integrations/gdt/debug_text.h"
#include "plugins/integrations/gdt/encoding/file_names.h"
#include "plugins/integrations/gdt/io/off_thread.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kPdfCommandsTarget = "gdt::ipc";

// The folder exists afterwards, or the call is rejected with PdfError.
boost::asio::awaitable<bool> prepare_folder(const shell::Call& call,
                                            const std::filesystem::path& folder) {
  auto fs = call.app.try_state<FileSystem>();
  auto ensure = [fs, folder] { return ensure_folder(*fs, folder, FolderRole::output); };
  auto ready = co_await off_thread(std::move(ensure));
  if (!ready) {
    call.reject_ordered(ready.error().serialize());
    co_return false;
  }
  co_return true;
}

}  // namespace

// A missing name and an empty one differ: nullopt gives the stem "note", while "" goes through
// sanitize_filename and comes out as "unnamed". The zero padding keeps the width fixed, so 4:03:05
// on 15 March 2024 ends in _20240315_040305.pdf.
std::string export_file_name(const std::optional<std::string>& patient_name,
                             const runtime::LocalTime& now) {
  const std::string stem = patient_name ? sanitize_filename(*patient_name) : std::string("note");
  return fmt::format("{}_{:04}{:02}{:02}_{:02}{:02}{:02}.pdf", stem, now.year, now.month, now.day,
                     now.hour, now.minute, now.second);
}

boost::asio::awaitable<void> generate_gdt_pdf(shell::Call call) {
  auto note = read_note_arguments(call);
  if (!note) co_return;
  integrations::CallArgs args(call);
  // Two layers: the outer one fails when the argument can't be read, the inner optional is empty
  // when it was not given. Hence *custom asks whether there is a name and **custom is the name.
  auto custom = call.optional_arg<std::string>("customFilename");
  if (!custom) {
    call.reject(std::move(custom).error());
    co_return;
  }
  // The name from the UI stays a name: it must not lead out of the export folder.
  if (*custom && !custom->value().empty() && !is_plain_file_name(**custom)) {
    call.reject(args.invalid("customFilename", "expected a file name without folders"));
    co_return;
  }
  // The log gets only whether a patient name was given and a redacted file name, since both may
  // identify a patient.
  TAVIO_INFO(kPdfCommandsTarget, "generate_gdt_pdf: patient_name_given={}, custom_filename={}",
             note->patient_name.has_value(),
             *custom ? "Some(" + redact_path(**custom) + ")" : std::string("None"));
  auto config = co_await load_pdf_config(call, "generate_gdt_pdf");
  if (!config) co_return;
  const GdtPdfSettings& pdf = config->pdfSettings;
  // Tested before any folder is made, so a disabled export leaves nothing on disk. It resolves
  // with a failed result instead of rejecting.
  if (!pdf.enabled) {
    call.resolve_ordered(to_json(PdfResult::failed("PDF export is disabled in settings")));
    co_return;
  }
  // The first folder that is set wins: exportFolder, then outputFolder, then the temporary folder.
  std::filesystem::path folder;
  if (!pdf.exportFolder.empty()) {
    folder = pdf.exportFolder;
  } else if (!config->outputFolder.empty()) {
    folder = config->outputFolder;
  } else {
    folder = call.app.try_state<GdtPdfServices>()->temporary_folder();
  }
  const bool ready = co_await prepare_folder(call, folder);
  if (!ready) co_return;
  PdfOutput output;
  // A custom name is used as given, with no extension added: "brief" is written as brief.
  if (*custom) {
    output.path = folder / **custom;
  } else {
    output.path = folder / export_file_name(note->patient_name, runtime::wall_clock().local_now());
    // Two notes in the same second must not share a file: a sent note names its own PDF.
    output.keep_existing = true;
  }
  // The patient name is moved only here, after export_file_name has read it.
  RenderJob job{config->pdfSettings, std::move(note->content), std::move(note->patient_name),
                std::move(output)};
  co_await render_and_answer(std::move(call), PdfCommand::export_pdf, "", std::move(job));
}

boost::asio::awaitable<void> generate_gdt_pdf_to_folder(shell::Call call) {
  integrations::CallArgs args(call);
  auto content = args.text("content");
  if (!content) {
    call.reject(std::move(content).error());
    co_return;
  }
  auto folder = args.text("outputFolder");
  if (!folder) {
    call.reject(std::move(folder).error());
    co_return;
  }
  auto filename = args.text("filename");
  if (!filename) {
    call.reject(std::move(filename).error());
    co_return;
  }
  auto patient = call.optional_arg<std::string>("patientName");
  if (!patient) {
    call.reject(std::move(patient).error());
    co_return;
  }
  TAVIO_INFO(kPdfCommandsTarget, "generate_gdt_pdf_to_folder: folder={}, filename={}", *folder,
             redact_path(*filename));
  auto config = co_await load_pdf_config(call, "generate_gdt_pdf_to_folder");
  if (!config) co_return;
  // The path built from the string is a temporary that lives until this co_await ends, which is
  // long enough for the reference prepare_folder takes.
  const bool ready = co_await prepare_folder(call, *folder);
  if (!ready) co_return;
  std::string name = std::move(*filename);
  // The test is case-sensitive: "report" becomes report.pdf, but "report.PDF" becomes
  // report.PDF.pdf.
  if (!name.ends_with(".pdf")) name += ".pdf";
  PdfOutput output{std::filesystem::path(*folder) / name, false};
  RenderJob job{config->pdfSettings, std::move(*content), std::move(*patient), std::move(output)};
  co_await render_and_answer(std::move(call), PdfCommand::export_to_folder, "", std::move(job));
}

}  // namespace tavio::gdt
