/*
 * Renders notes and settings samples into a preview folder below the temporary folder, and empties
 * that folder on request. Both preview commands prepare the folder first, which also clears out
 * stale previews, then write under a random name and pass the call on to render_and_answer. The
 * file names built here and the test in is_preview_file have to agree, or the cleanup command
 * would leave previews behind.
 */
#include "plugins/integrations/gdt/commands/pdf/preview_commands.h"

#include "base/log.h"
#include "base/uuid.h"
#include "plugins/integrations/common/call_args.h"
#include "plugins/integrations/gdt/commands/pdf/pdf_services.h"
#include "plugins/integrations/gdt/commands/pdf/render_and_answer.h"
#include "plugins/integrations/gdt/debug_text.h"
#include "plugins/integrations/gdt/encoding/file_names.h"
#include "plugins/integrations/gdt/io/off_thread.h"
#include "plugins/integrations/gdt/models/config/gdt_config_json.h"
#include "plugins/integrations/gdt/support/preview_cleanup.h"
#include "runtime/runtime.h"
#include "runtime/wall_clock.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kPreviewCommandsTarget = "gdt::ipc";

// Both ends must match, so other files in the folder are left alone; preview_<uuid>.pdf and
// preview_<type>_<uuid>.pdf both pass.
bool is_preview_file(std::string_view name) {
  return name.starts_with("preview_") && name.ends_with(".pdf");
}

// The preview folder ready and cleared of stale previews, or the call rejected.
boost::asio::awaitable<std::optional<std::filesystem::path>> prepare_preview_folder(
    const shell::Call& call) {
  auto fs = call.app.try_state<FileSystem>();
  const auto folder = call.app.try_state<GdtPdfServices>()->preview_folder();
  const auto now = runtime::wall_now();
  // The folder must exist before it can be cleaned. A failed cleanup is ignored, because old files
  // left over are no reason to refuse a new preview.
  auto prepare = [fs, folder, now]() -> std::expected<void, GdtError> {
    if (auto ready = ensure_folder(*fs, folder, FolderRole::preview); !ready) return ready;
    (void)cleanup_stale_previews(*fs, folder, now);
    return {};
  };
  auto ready = co_await off_thread(std::move(prepare));
  if (!ready) {
    call.reject_ordered(ready.error().serialize());
    co_return std::nullopt;
  }
  co_return folder;
}

}  // namespace

// Returns nullopt when the folder can't be looked up, as when no preview was ever made, and 0 when
// it is there but holds no preview or can't be listed.
std::optional<std::size_t> remove_all_previews(FileSystem& fs,
                                               const std::filesystem::path& folder) {
  if (!fs.metadata(folder)) return std::nullopt;
  std::size_t removed = 0;
  auto names = fs.read_directory(folder);
  if (!names) return removed;
  for (const std::string& name : *names) {
    // The name is tested first, so a foreign file is never passed to remove_file. A preview that
    // can't be removed is skipped and not counted.
    if (is_preview_file(name) && fs.remove_file(folder / name)) ++removed;
  }
  return removed;
}

boost::asio::awaitable<void> generate_gdt_pdf_preview(shell::Call call) {
  auto note = read_note_arguments(call);
  if (!note) co_return;
  TAVIO_DEBUG(kPreviewCommandsTarget, "generate_gdt_pdf_preview: patient={}", debug_optional(note->patient_name));
  auto config = co_await load_pdf_config(call, "generate_gdt_pdf_preview");
  if (!config) co_return;
  auto folder = co_await prepare_preview_folder(call);
  if (!folder) co_return;
  // The random part gives each preview a file of its own, so a new one does not replace one that
  // may still be on display.
  PdfOutput output{*folder / ("preview_" + random_uuid_v4() + ".pdf"), false};
  RenderJob job{config->pdfSettings, std::move(note->content), std::move(note->patient_name),
                std::move(output)};
  co_await render_and_answer(std::move(call), PdfCommand::gdt_preview, "", std::move(job));
}

boost::asio::awaitable<void> generate_pdf_preview(shell::Call call) {
  integrations::CallArgs args(call);
  auto raw = args.value("settings");
  if (!raw) {
    call.reject(std::move(raw).error());
    co_return;
  }
  // The settings come from the call and not from the stored configuration, so values can be
  // previewed before they are saved.
  auto settings = preview_pdf_settings_from_json(*raw);
  if (!settings) {
    call.reject(args.invalid("settings", settings.error()));
    co_return;
  }
  auto title = args.text("title");
  if (!title) {
    call.reject(std::move(title).error());
    co_return;
  }
  auto content = args.text("content");
  if (!content) {
    call.reject(std::move(content).error());
    co_return;
  }
  auto type = args.text("previewType");
  if (!type) {
    call.reject(std::move(type).error());
    co_return;
  }
  // Part of the file name: it must not lead out of the preview folder.
  if (!is_plain_file_name(*type)) {
    call.reject(args.invalid("previewType", "expected a file name without folders"));
    co_return;
  }
  GdtPdfSettings pdf = into_pdf_settings(*settings);
  auto folder = co_await prepare_preview_folder(call);
  if (!folder) co_return;
  PdfOutput output{*folder / ("preview_" + *type + "_" + random_uuid_v4() + ".pdf"), false};
  // Built before the title is moved into the job below. Title "A" and content "b" give "A", an
  // empty line and "b".
  std::string text = *title + "\n\n" + *content;
  // The title takes the place that holds the patient name in the note preview.
  RenderJob job{std::move(pdf), std::move(text), std::move(*title), std::move(output)};
  co_await render_and_answer(std::move(call), PdfCommand::preview, *type, std::move(job));
}

boost::asio::awaitable<void> cleanup_gdt_pdf_previews(shell::Call call) {
  auto fs = call.app.try_state<FileSystem>();
  const auto folder = call.app.try_state<GdtPdfServices>()->preview_folder();
  auto remove = [fs, folder] { return remove_all_previews(*fs, folder); };
  auto ended = co_await call.app.runtime().spawn_blocking(std::move(remove));
  // The command never fails: a job that did not finish removed nothing it could report.
  const std::optional<std::size_t> removed = ended ? *ended : std::optional<std::size_t>(0);
  // Logged only when the folder was found or the job broke off; a missing folder stays silent.
  if (removed) {
    TAVIO_DEBUG(kPreviewCommandsTarget, "cleanup_gdt_pdf_previews: removed previews, count={}", *removed);
  }
  // A missing folder is reported as 0, so the UI gets a number in each case.
  call.resolve(static_cast<std::uint32_t>(removed.value_or(0)));
}

}  // namespace tavio::gdt
