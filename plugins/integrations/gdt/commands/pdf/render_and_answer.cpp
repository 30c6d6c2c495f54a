/*
 * Takes a PDF command from its arguments to its answer: reading the note, loading the
 * configuration, making the folder, then rendering on the blocking pool. The helpers for arguments
 * and configuration answer a failure themselves and return nothing, so their caller just stops,
 * while ensure_folder hands its error back to be answered. render_and_answer is the last step and
 * answers the call once on each of its paths, with wording picked per command before the job
 * starts.
 */
#include "plugins/integrations/gdt/commands/pdf/render_and_answer.h"

#include <fmt/format.h>

#include "base/log.h"
#include "plugins/integrations/common/call_args.h"
#include "plugins/integrations/gdt/api/config/config_store.h"
#include "plugins/integrations/gdt/api/pdf/note_pdf.h"
#include "plugins/integrations/gdt/breadcrumbs.h"
#include "plugins/integrations/gdt/commands/pdf/pdf_services.h"
#include "plugins/integrations/gdt/debug_text.h"
#include "plugins/integrations/gdt/encoding/file_names.h"
#include "plugins/integrations/gdt/io/off_thread.h"
#include "runtime/runtime.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kRenderAndAnswerTarget = "gdt::ipc";
constexpr std::string_view kRenderAndAnswerCategory = "gdt.pdf";

// One command's words around the shared steps; e and d are the renderer's error and the run
// time's description of an aborted job.
struct Words {
  // Set for the two export commands; a successful preview logs nothing here.
  bool success_log = true;
  std::string failure_log;  // + e
  // Applies to the breadcrumb alone. The log line for a failed rendering is written as an error
  // whatever stands here.
  log::Level failure_level = log::Level::error;
  std::string failure_breadcrumb;  // + e
  std::string failure_answer;      // + e
  std::string abort_log;           // + d
  std::string abort_breadcrumb;    // + d
  std::string abort_text;          // + d
  std::string name;
};

// The values are given by position, so their order must follow the fields of Words. Nearly all are
// strings, and two swapped ones would still compile. The type matters only for
// PdfCommand::preview.
Words words_for(PdfCommand command, const std::string& type) {
  switch (command) {
    case PdfCommand::export_pdf:
    case PdfCommand::export_to_folder: {
      const std::string name =
          command == PdfCommand::export_pdf ? "generate_gdt_pdf" : "generate_gdt_pdf_to_folder";
      return {true,
              name + ": generation failed, error=",
              log::Level::error,
              name + " failed: ",
              "Failed to generate PDF: ",
              name + ": task panicked, error=",
              name + " task panicked: ",
              "PDF generation task panicked: ",
              name};
    }
    case PdfCommand::gdt_preview:
      return {false,
              "generate_gdt_pdf_preview: failed, error=",
              log::Level::warn,
              "generate_gdt_pdf_preview failed: ",
              "Failed to generate preview PDF: ",
              "generate_gdt_pdf_preview: task panicked, error=",
              "generate_gdt_pdf_preview task panicked: ",
              "PDF preview task panicked: ",
              "generate_gdt_pdf_preview"};
    case PdfCommand::preview:
      // Leaves the switch for the return below, which keeps a value on every path through the
      // function.
      break;
  }
  // With type "soap" the breadcrumb starts "generate_pdf_preview failed (type=soap): " and the
  // error text follows it.
  return {false,
          "generate_pdf_preview: failed, type=" + type + ", error=",
          log::Level::warn,
          "generate_pdf_preview failed (type=" + type + "): ",
          "Failed to generate preview PDF: ",
          "generate_pdf_preview: task panicked, type=" + type + ", error=",
          "generate_pdf_preview task panicked (type=" + type + "): ",
          "PDF preview task panicked: ",
          "generate_pdf_preview"};
}

}  // namespace

std::expected<void, GdtError> ensure_folder(FileSystem& fs, const std::filesystem::path& folder,
                                            FolderRole role) {
  // A path that already exists is left as it is, so the private or shared choice below affects
  // only a folder made here.
  if (fs.metadata(folder)) return {};
  // The empty path stands for the working folder, which exists.
  if (folder.empty()) return {};
  auto made = fs.create_directories(
      folder, role == FolderRole::preview ? NewFolder::private_to_user : NewFolder::shared);
  if (made) return {};
  const std::string_view what = role == FolderRole::preview ? "Failed to create temp folder: "
                                                            : "Failed to create output folder: ";
  return std::unexpected(GdtError::PdfError{std::string(what) + made.error().message});
}

// The content is checked first, so when both arguments are bad the rejection is about the content.
// A missing patientName is no failure: the outer result holds an empty optional, which is passed
// on as it is.
std::optional<NoteArguments> read_note_arguments(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto content = args.text("content");
  if (!content) {
    call.reject(std::move(content).error());
    return std::nullopt;
  }
  auto patient = call.optional_arg<std::string>("patientName");
  if (!patient) {
    call.reject(std::move(patient).error());
    return std::nullopt;
  }
  return NoteArguments{std::move(*content), std::move(*patient)};
}

// Both parameters only refer to the caller's data, which must stay alive until this coroutine has
// been awaited to its end.
boost::asio::awaitable<std::optional<GdtConfig>> load_pdf_config(const shell::Call& call,
                                                                 std::string_view command) {
  auto store = call.app.try_state<GdtConfigStore>();
  // The store handle is captured by value, so the job on the other thread does not reach into this
  // coroutine's frame.
  auto load = [store] { return store->load(); };
  auto config = co_await off_thread(std::move(load));
  if (!config) {
    const std::string text = config.error().display();
    TAVIO_ERROR(kRenderAndAnswerTarget, "{}: failed to load config, error={}", command, text);
    call.reject_ordered(GdtError(GdtError::Internal{"Failed to load config: " + text}).serialize());
    co_return std::nullopt;
  }
  co_return std::move(*config);
}

boost::asio::awaitable<void> render_and_answer(shell::Call call, PdfCommand command,
                                               std::string preview_type, RenderJob job) {
  const Words words = words_for(command, preview_type);
  auto services = call.app.try_state<GdtPdfServices>();
  auto fs = call.app.try_state<FileSystem>();
  // Everything the job needs is its own: it may outlive this task when the task is cancelled.
  auto render = [writer = services->writer, fs, job = std::move(job)] {
    return generate_note_pdf(*writer, *fs, job.settings, job.text, job.patient_name, job.output);
  };
  auto& rt = call.app.runtime();
  auto ended = co_await rt.spawn_blocking(std::move(render));
  // Two results are nested: the outer one is missing when the job was aborted, the inner one when
  // the renderer reported an error. The outer has to be checked before it is dereferenced.
  if (!ended) {
    const std::string d = ended.error().to_string();
    TAVIO_ERROR(kRenderAndAnswerTarget, "{}{}", words.abort_log, d);
    add_breadcrumb(kRenderAndAnswerCategory, log::Level::error, words.abort_breadcrumb + d);
    call.reject_ordered(GdtError(GdtError::Internal{words.abort_text + d}).serialize());
    co_return;
  }
  if (!*ended) {
    const std::string e = ended->error().display();
    TAVIO_ERROR(kRenderAndAnswerTarget, "{}{}", words.failure_log, e);
    add_breadcrumb(kRenderAndAnswerCategory, words.failure_level, words.failure_breadcrumb + e);
    // Resolved, not rejected: the caller receives a PdfResult that carries the failure text.
    call.resolve_ordered(to_json(PdfResult::failed(words.failure_answer + e)));
    co_return;
  }
  const PdfResult& result = **ended;
  if (words.success_log) {
    // The file name in the path is redacted before it reaches the log, and a result without a path
    // is logged as "None".
    TAVIO_INFO(kRenderAndAnswerTarget, "{}: success, path={}", words.name,
               result.filePath ? path_with_redacted_name(*result.filePath) : std::string("None"));
  }
  call.resolve_ordered(to_json(result));
}

}  // namespace tavio::gdt
