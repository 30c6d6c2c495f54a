#pragma once
// The note record (type 6310) written back to the practice system: the note value and its two
// constructors, the field lines with their byte-exact lengths, and the write into the output
// folder through a unique temporary file, with retries for transient refusals.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/integrations/gdt/error.h"
#include "plugins/integrations/gdt/io/file_system.h"
#include "plugins/integrations/gdt/models/config/gdt_config.h"
#include "plugins/integrations/gdt/models/note_records.h"
#include "plugins/integrations/gdt/models/patient_data.h"

namespace tavio::gdt {

// Content bytes one field line may hold, so that no line exceeds 999 bytes.
inline constexpr std::size_t kMaxFieldContent = 990;
inline constexpr int kWriteAttempts = 3;
inline constexpr std::chrono::milliseconds kFirstRetryDelay{200};

struct GdtNote {
  PatientData patient;
  std::string date;  // local date when built, "%Y-%m-%d"
  std::string time;  // local time when built, "%H:%M:%S"
  std::string description;
  std::string content;  // empty for a sectional note
  std::vector<NoteSection> sections;
  std::optional<std::string> pdf_path;
};

// Read the runtime's wall clock once, in local time. No description gives "Consultation Note".
GdtNote build_note(PatientData patient, std::string content, std::optional<std::string> description,
                   std::optional<std::string> pdf_path);
GdtNote build_note_with_sections(PatientData patient, std::vector<NoteSection> sections,
                                 std::optional<std::string> description,
                                 std::optional<std::string> pdf_path);

// One line (without its CR LF) for a single-line field: content beyond 990 bytes is dropped.
// Control characters become spaces, so no value can start a line of its own.
std::string build_truncated_field_line(std::string_view field_id, std::string_view content,
                                       GdtEncoding encoding);
// One line per 990 bytes of content; the empty content gives one line.
std::vector<std::string> build_field_lines(std::string_view field_id, std::string_view content,
                                           GdtEncoding encoding);
// "1990-05-17" -> "17051990"; any other text loses its "-".
std::string format_gdt_date(std::string_view date);

// The record's lines in order, each without CR LF, as UTF-8.
std::vector<std::string> build_record_lines(const GdtConfig& config, const GdtNote& note);

// Writes the record as a new file in the output folder. A generated name that is taken gets a
// counter ("_2"); a fixed name that still holds an unread note is refused, never replaced.
boost::asio::awaitable<std::expected<SendNoteResult, GdtError>> write_note_record(
    FileSystem& fs, const GdtConfig& config, const GdtNote& note);

}  // namespace tavio::gdt
