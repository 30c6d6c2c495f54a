/*
 * Turns a finished note into a record file in the configured output folder and answers with where
 * it was written. Each command decodes its own argument layout into a patient and a `NoteParts`,
 * and both then run through `send`. That logs the announcement, loads and checks the configuration
 * off the runtime, builds the note and hands it to the writer. Bad arguments are rejected before
 * anything is announced.
 */
#include "plugins/integrations/gdt/commands/note/send_note.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "plugins/integrations/common/call_args.h"
#include "plugins/integrations/gdt/api/config/config_store.h"
#include "plugins/integrations/gdt/api/writer/note_writer.h"
#include "plugins/integrations/gdt/breadcrumbs.h"
#include "plugins/integrations/gdt/io/off_thread.h"
#include "plugins/integrations/gdt/models/note_records_json.h"
#include "plugins/integrations/gdt/models/patient_data_json.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kSendNoteTarget = "gdt::note";
constexpr std::string_view kSendNoteCategory = "gdt.note";

// Counts UTF-8 characters rather than bytes by skipping continuation bytes, whose top two bits are
// 10. In `Jörg` the ö is C3 B6; B6 masked with C0 gives 80 and is skipped, so five bytes count as
// four.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// The note as either command delivers it. Content and sections may both be filled; `send` decides
// which is used.
struct NoteParts {
  std::string content;
  std::vector<NoteSection> sections;
  std::optional<std::string> description;
  std::optional<std::string> pdf_path;
};

// Steps shared by both commands, from the announcement to the answer.
boost::asio::awaitable<void> send(shell::Call call, PatientData patient, NoteParts parts) {
  // Built first, because the patient is moved into the note further down.
  std::string announcement = send_announcement(patient);
  TAVIO_INFO(kSendNoteTarget, "{}", announcement);
  auto store = call.app.try_state<GdtConfigStore>();
  // The closure owns the store handle and the text, so it does not lean on this coroutine's locals
  // while it runs elsewhere.
  auto check = [store, announcement = std::move(announcement)] {
    return send_note_with_config(*store, announcement);
  };
  auto config = co_await off_thread(std::move(check));
  if (!config) {
    call.reject_ordered(config.error().serialize());
    co_return;
  }
  GdtNote note;
  // Sections replace the plain content entirely. An empty list counts as no sections, and the
  // content is used.
  if (!parts.sections.empty()) {
    TAVIO_DEBUG(kSendNoteTarget, "Using structured sections, count={}", parts.sections.size());
    note = build_note_with_sections(std::move(patient), std::move(parts.sections),
                                    std::move(parts.description), std::move(parts.pdf_path));
  } else {
    note = build_note(std::move(patient), std::move(parts.content), std::move(parts.description),
                      std::move(parts.pdf_path));
  }
  auto fs = call.app.try_state<FileSystem>();
  auto written = co_await write_note_record(*fs, *config, note);
  if (!written) {
    const std::string text = written.error().display();
    TAVIO_ERROR(kSendNoteTarget, "Failed to write GDT file: {}", text);
    add_breadcrumb(kSendNoteCategory, log::Level::error, "Failed to write GDT file: " + text);
    // A writer failure of whatever kind is answered as an internal error with a fixed prefix; the
    // original kind survives only in the text.
    call.reject_ordered(GdtError(GdtError::Internal{"Failed to send note: " + text}).serialize());
    co_return;
  }
  TAVIO_INFO(kSendNoteTarget, "Note sent successfully: {}", written->filePath);
  call.resolve_ordered(to_json(*written));
}

}  // namespace

std::string send_announcement(const PatientData& patient) {
  return fmt::format(
      "Sending note to PVS for patient: id={}, first_name_chars={}, last_name_chars={}",
      patient.patientId, character_count(patient.firstName), character_count(patient.lastName));
}

std::expected<GdtConfig, GdtError> send_note_with_config(GdtConfigStore& store,
                                                         const std::string& announcement) {
  // Left before the configuration is loaded, so that a refused send also shows in the trail.
  add_breadcrumb(kSendNoteCategory, log::Level::info, announcement);
  auto config = store.load();
  if (!config) {
    const std::string text = config.error().display();
    TAVIO_ERROR(kSendNoteTarget, "Failed to load GDT config: {}", text);
    return std::unexpected(GdtError::Internal{"Configuration error: " + text});
  }
  // Comes before the folder check, so a disabled integration with an empty folder is reported as
  // not enabled.
  if (!config->enabled) return std::unexpected(GdtError::NotEnabled{});
  // Only an empty setting is caught here. A folder that is set but does not exist passes and is
  // refused later by the writer.
  if (config->outputFolder.empty()) {
    return std::unexpected(GdtError::NotConfigured{
        "Output folder is not configured. Please set up the GDT output folder in Settings."});
  }
  return config;
}

// Takes everything in one `request` object, so a bad field anywhere in it is reported against
// `request`.
boost::asio::awaitable<void> send_note_to_pvs(shell::Call call) {
  integrations::CallArgs args(call);
  auto raw = args.value("request");
  if (!raw) {
    call.reject(std::move(raw).error());
    co_return;
  }
  auto request = send_note_request_from_json(*raw);
  if (!request) {
    call.reject(args.invalid("request", request.error()));
    co_return;
  }
  // The patient has to be derived before the lines below move fields out of the request.
  PatientData patient = request->to_patient_data();
  NoteParts parts{std::move(request->noteContent), std::move(request->noteSections),
                  std::move(request->description), std::move(request->pdfFilePath)};
  co_await send(std::move(call), std::move(patient), std::move(parts));
}

// Takes the patient and the note's parts as separate arguments, so a rejection names the one at
// fault. Nothing is sent until all of them have been read.
boost::asio::awaitable<void> send_note_to_pvs_with_patient(shell::Call call) {
  integrations::CallArgs args(call);
  auto raw_patient = args.value("patient");
  if (!raw_patient) {
    call.reject(std::move(raw_patient).error());
    co_return;
  }
  auto patient = patient_data_from_json(*raw_patient);
  if (!patient) {
    call.reject(args.invalid("patient", patient.error()));
    co_return;
  }
  auto content = args.text("noteContent");
  if (!content) {
    call.reject(std::move(content).error());
    co_return;
  }
  // Two layers: the outer one fails when the argument cannot be read, the inner one is empty when
  // it was left out or null. The latter leaves the section list empty, and `send` falls back to
  // the content.
  auto raw_sections = call.optional_arg<nlohmann::json>("noteSections");
  if (!raw_sections) {
    call.reject(std::move(raw_sections).error());
    co_return;
  }
  std::vector<NoteSection> sections;
  if (*raw_sections) {
    auto read = note_sections_from_json(**raw_sections);
    if (!read) {
      call.reject(args.invalid("noteSections", read.error()));
      co_return;
    }
    sections = std::move(*read);
  }
  auto description = call.optional_arg<std::string>("description");
  if (!description) {
    call.reject(std::move(description).error());
    co_return;
  }
  auto pdf_path = call.optional_arg<std::string>("pdfFilePath");
  if (!pdf_path) {
    call.reject(std::move(pdf_path).error());
    co_return;
  }
  NoteParts parts{std::move(*content), std::move(sections), std::move(*description),
                  std::move(*pdf_path)};
  // `call` is moved away here, so every rejection has to happen above; from now on `send` gives
  // the answer.
  co_await send(std::move(call), std::move(*patient), std::move(parts));
}

}  // namespace tavio::gdt
