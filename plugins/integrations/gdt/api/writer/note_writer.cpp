#include "plugins/integrations/gdt/api/writer/note_writer.h"

#include <fmt/format.h>

#include <map>
#include <utility>

#include "base/log.h"
#include "base/unicode_case.h"
#include "plugins/integrations/gdt/breadcrumbs.h"
#include "plugins/integrations/gdt/encoding/encode.h"
#include "plugins/integrations/gdt/encoding/file_names.h"
#include "plugins/integrations/gdt/encoding/utf8.h"
#include "plugins/integrations/gdt/io/off_thread.h"
#include "plugins/integrations/gdt/support/random_suffix.h"
#include "runtime/time.h"
#include "runtime/wall_clock.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kNoteWriterTarget = "gdt::writer";
constexpr std::string_view kDefaultDescription = "Consultation Note";
// Generated names tried after the first one is taken.
constexpr int kNameCandidates = 100;

std::size_t utf8_size(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

std::size_t encoded_size(char32_t cp, GdtEncoding encoding) {
  return encoding == GdtEncoding::utf8 ? utf8_size(cp) : windows_1252_size(cp);
}

// A line break or other control character inside a value would let the value write a line
// of its own into the record the practice system imports.
bool breaks_structure(char32_t cp) { return (cp < 0x20 && cp != U'\t') || cp == 0x7F; }

// The content with control characters as spaces, cut into pieces of at most 990 bytes in the
// file's encoding, whole characters only.
std::vector<std::string> pieces_of(std::string_view content, GdtEncoding encoding) {
  std::vector<std::string> pieces(1);
  std::size_t size = 0;
  for (std::size_t pos = 0; pos < content.size();) {
    char32_t cp = utf8::next(content, pos);
    if (breaks_structure(cp)) cp = U' ';
    const std::size_t n = encoded_size(cp, encoding);
    if (size + n > kMaxFieldContent) {
      pieces.emplace_back();
      size = 0;
    }
    utf8::append(pieces.back(), cp);
    size += n;
  }
  return pieces;
}

std::size_t content_size(std::string_view content, GdtEncoding encoding) {
  std::size_t size = 0;
  for (std::size_t pos = 0; pos < content.size();)
    size += encoded_size(utf8::next(content, pos), encoding);
  return size;
}

std::string field_line(std::string_view field_id, const std::string& content,
                       GdtEncoding encoding) {
  return fmt::format("{:03}{}{}", 3 + field_id.size() + content_size(content, encoding) + 2,
                     field_id, content);
}

// Text lines: split after every line feed (a CR before it goes too); empty ones are skipped.
std::vector<std::string_view> note_text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

void append_lines(std::vector<std::string>& out, std::vector<std::string> lines) {
  for (auto& line : lines) out.push_back(std::move(line));
}

std::string pdf_reference(const std::string& pdf_path, const std::string& output_folder) {
  const std::filesystem::path pdf(pdf_path);
  std::vector<std::filesystem::path> folder_parts;
  for (const auto& part : std::filesystem::path(output_folder)) {
    if (!part.empty()) folder_parts.push_back(part);
  }
  auto it = pdf.begin();
  bool inside = !folder_parts.empty();
  for (const auto& part : folder_parts) {
    while (it != pdf.end() && it->empty()) ++it;
    if (it == pdf.end() || *it != part) {
      inside = false;
      break;
    }
    ++it;
  }
  if (inside) {
    std::filesystem::path rest;
    for (; it != pdf.end(); ++it) {
      if (!it->empty()) rest /= *it;
    }
    if (!rest.empty()) return rest.string();
  }
  if (pdf.has_filename()) return pdf.filename().string();
  return pdf_path;
}

GdtNote new_note(PatientData patient, std::optional<std::string> description,
                 std::optional<std::string> pdf_path) {
  const runtime::LocalTime now = runtime::wall_clock().local_now();
  GdtNote note;
  note.patient = std::move(patient);
  note.date = fmt::format("{:04}-{:02}-{:02}", now.year, now.month, now.day);
  note.time = fmt::format("{:02}:{:02}:{:02}", now.hour, now.minute, now.second);
  note.description = description ? std::move(*description) : std::string(kDefaultDescription);
  note.pdf_path = std::move(pdf_path);
  return note;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct FileName {
  std::string name;
  bool fixed = false;    // the configured name, which must not be changed
  bool present = false;  // outputFilename given at all (for the log line)
};

FileName choose_file_name(const GdtConfig& config) {
  FileName out;
  out.present = config.outputFilename.has_value();
  if (config.outputFilename) {
    const std::string trimmed(utf8::trim(*config.outputFilename));
    if (!trimmed.empty()) {
      out.name = ascii_lower(trimmed).ends_with(".gdt") ? trimmed : trimmed + ".gdt";
      out.fixed = true;
      return out;
    }
  }
  const runtime::LocalTime now = runtime::wall_clock().local_now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.subsecond).count();
  out.name = fmt::format("TAVIO2PVS_{:04}{:02}{:02}{:02}{:02}{:02}_{:03}.gdt", now.year, now.month,
                         now.day, now.hour, now.minute, now.second, ms);
  return out;
}

// The n-th alternative of a generated name: "TAVIO2PVS_..._042_2.gdt".
std::string candidate_name(const std::string& name, int n) {
  if (n == 1) return name;
  const std::filesystem::path p(name);
  return fmt::format("{}_{}{}", p.stem().string(), n, p.extension().string());
}

bool is_retryable(const IoError& e) {
  return e.kind == IoErrorKind::permission_denied || e.kind == IoErrorKind::would_block ||
         e.kind == IoErrorKind::interrupted;
}

struct AttemptFailure {
  // Implicit: off_thread reports a failed pool task as a plain IoError.
  AttemptFailure(IoError e, bool rename = false)  // NOLINT(google-explicit-constructor)
      : error(std::move(e)), rename_step(rename) {}
  IoError error;
  bool rename_step = false;
};

struct Written {
  std::filesystem::path path;
};

// One attempt, on the blocking pool: a unique temporary, flushed, then moved to a name that
// holds no other note.
std::expected<Written, AttemptFailure> write_once(FileSystem& fs,
                                                  const std::filesystem::path& folder,
                                                  const FileName& name, const std::string& bytes) {
  const std::filesystem::path first = folder / name.name;
  const auto temp = folder / fmt::format("{}.{}.tmp", first.stem().string(), random_file_suffix());
  if (auto created = fs.create_new_synced(temp, bytes); !created) {
    return std::unexpected(AttemptFailure{created.error(), false});
  }
  const int candidates = name.fixed ? 1 : kNameCandidates;
  for (int n = 1; n <= candidates; ++n) {
    const auto target = folder / candidate_name(name.name, n);
    auto moved = fs.rename(temp, target, /*replace=*/false);
    if (moved) return Written{target};
    if (moved.error().kind == IoErrorKind::already_exists) {
      if (name.fixed) {
        (void)fs.remove_file(temp);
        return std::unexpected(AttemptFailure{
            IoError::custom(IoErrorKind::already_exists,
                            "The practice system has not read the previous note yet: " +
                                target.filename().string()),
            true});
      }
      continue;
    }
    (void)fs.remove_file(temp);
    return std::unexpected(AttemptFailure{moved.error(), true});
  }
  (void)fs.remove_file(temp);
  return std::unexpected(AttemptFailure{
      IoError::custom(IoErrorKind::already_exists, "No free file name for the note"), true});
}

}  // namespace

GdtNote build_note(PatientData patient, std::string content, std::optional<std::string> description,
                   std::optional<std::string> pdf_path) {
  GdtNote note = new_note(std::move(patient), std::move(description), std::move(pdf_path));
  note.content = std::move(content);
  return note;
}

GdtNote build_note_with_sections(PatientData patient, std::vector<NoteSection> sections,
                                 std::optional<std::string> description,
                                 std::optional<std::string> pdf_path) {
  GdtNote note = new_note(std::move(patient), std::move(description), std::move(pdf_path));
  note.sections = std::move(sections);
  return note;
}

std::string build_truncated_field_line(std::string_view field_id, std::string_view content,
                                       GdtEncoding encoding) {
  return field_line(field_id, pieces_of(content, encoding).front(), encoding);
}

std::vector<std::string> build_field_lines(std::string_view field_id, std::string_view content,
                                           GdtEncoding encoding) {
  std::vector<std::string> lines;
  for (const auto& piece : pieces_of(content, encoding)) {
    lines.push_back(field_line(field_id, piece, encoding));
  }
  return lines;
}

std::string format_gdt_date(std::string_view date) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dash = date.find('-', start);
    parts.push_back(date.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() == 3) return fmt::format("{}{}{}", parts[2], parts[1], parts[0]);
  std::string out;
  for (auto part : parts) out += part;
  return out;
}

std::vector<std::string> build_record_lines(const GdtConfig& config, const GdtNote& note) {
  const GdtEncoding enc = config.encoding;
  const PatientData& p = note.patient;
  std::vector<std::string> lines;
  auto single = [&](std::string_view id, std::string_view content) {
    lines.push_back(build_truncated_field_line(id, content, enc));
  };
  single("8000", "6310");
  single("8316", config.tavioGdtId);
  single("8315", config.pvsGdtId);
  // Without a declared character set a 2.x record counts as CP437, and every umlaut would read
  // wrong. ISO 8859-1 names the letters Windows-1252 shares with it; UTF-8 declares itself.
  if (enc == GdtEncoding::windows1252) single("9206", "3");
  single("9218", config.gdtVersion);
  single("3000", p.patientId);
  single("3101", p.lastName);
  single("3102", p.firstName);
  if (p.dateOfBirth) single("3103", format_gdt_date(*p.dateOfBirth));
  if (p.genderRaw) single("3110", *p.genderRaw);
  single("6200", format_gdt_date(note.date));
  std::string time = note.time;
  std::erase(time, ':');
  single("6201", time);
  if (!note.description.empty()) single("6205", note.description);

  if (!note.sections.empty()) {
    std::map<std::string, std::string, std::less<>> mapping;
    for (const auto& entry : config.sectionCategoryMapping) {
      mapping[unicode::to_lower_full(entry.sectionName)] = entry.categoryCode;  // the later entry wins
    }
    for (const auto& section : note.sections) {
      std::string code = config.defaultCategoryCode;
      if (section.categoryCode) {
        code = *section.categoryCode;
      } else if (auto it = mapping.find(unicode::to_lower_full(section.heading)); it != mapping.end()) {
        code = it->second;
      }
      single("6330", code);
      if (config.includeHeadingInSections) {
        append_lines(lines, build_field_lines("6331", section.heading, enc));
      }
      for (auto line : note_text_lines(section.content)) {
        append_lines(lines, build_field_lines("6331", line, enc));
      }
    }
  } else {
    single("6330", config.defaultCategoryCode);
    for (auto line : note_text_lines(note.content))
      append_lines(lines, build_field_lines("6220", line, enc));
  }

  if (note.pdf_path) {
    single("6304", note.description);
    single("6305", pdf_reference(*note.pdf_path, config.outputFolder));
  }
  return lines;
}

boost::asio::awaitable<std::expected<SendNoteResult, GdtError>> write_note_record(
    FileSystem& fs, const GdtConfig& config, const GdtNote& note) {
  const std::filesystem::path folder(config.outputFolder);
  TAVIO_DEBUG(kNoteWriterTarget, "Writing GDT file, patient_id={}, folder={}", note.patient.patientId,
              config.outputFolder);
  auto probe = [&fs, folder] { return fs.metadata(folder); };
  auto folder_meta = co_await off_thread(std::move(probe));
  if (!folder_meta) {
    co_return std::unexpected(GdtError::FileError{IoError::custom(
        IoErrorKind::not_found, "Output folder does not exist: " + config.outputFolder)});
  }

  TAVIO_DEBUG(kNoteWriterTarget, "Building record 6310, sender={}, receiver={}, patient_id={}",
              config.tavioGdtId, config.pvsGdtId, note.patient.patientId);
  const auto lines = build_record_lines(config, note);
  TAVIO_DEBUG(kNoteWriterTarget, "Record 6310 built, lines={}, pdf_attached={}", lines.size(),
              note.pdf_path.has_value());
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }

  const FileName name = choose_file_name(config);
  TAVIO_DEBUG(kNoteWriterTarget, "Using filename, name={}, is_fixed={}", name.name, name.present);
  const std::string bytes = config.encoding == GdtEncoding::utf8 ? text : encode_windows_1252(text);
  const std::filesystem::path planned = folder / name.name;
  TAVIO_DEBUG(kNoteWriterTarget, "Writing file with retry, bytes={}, path={}", bytes.size(),
              planned.string());

  std::chrono::milliseconds delay = kFirstRetryDelay;
  std::optional<IoError> final_error;
  std::optional<Written> written;
  for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
    auto once = [&fs, folder, name, &bytes] { return write_once(fs, folder, name, bytes); };
    auto result = co_await off_thread(std::move(once));
    if (result) {
      TAVIO_DEBUG(kNoteWriterTarget, "File written successfully, attempt={}, path={}", attempt,
                  result->path.string());
      written = std::move(*result);
      break;
    }
    const AttemptFailure& failure = result.error();
    if (!is_retryable(failure.error) || attempt == kWriteAttempts) {
      final_error = failure.error;
      break;
    }
    if (failure.rename_step) {
      TAVIO_WARN(kNoteWriterTarget, "Atomic rename failed, attempt={}/{}, error={}, delay={}ms", attempt,
                 kWriteAttempts, failure.error.message, delay.count());
    } else {
      TAVIO_WARN(kNoteWriterTarget, "Temp file write failed, attempt={}/{}, error={}, delay={}ms", attempt,
                 kWriteAttempts, failure.error.message, delay.count());
    }
    co_await runtime::sleep(delay);
    delay *= 2;
  }

  if (!written) {
    const GdtError error = GdtError::FileError{*final_error};
    TAVIO_ERROR(kNoteWriterTarget, "Atomic write failed after retries, path={}, error={}", planned.string(),
                error.display());
    add_breadcrumb("gdt.writer", log::Level::error,
                   fmt::format("Atomic write failed after retries, path={}, error={}",
                               redact_path(planned), error.display()));
    co_return std::unexpected(error);
  }
  const std::string path_text = written->path.string();
  TAVIO_INFO(kNoteWriterTarget, "GDT file written, path={}, bytes={}", path_text, bytes.size());
  SendNoteResult result;
  result.success = true;
  result.filePath = path_text;
  result.filename = written->path.filename().string();
  result.message = "Note sent to PVS: " + path_text;
  co_return result;
}

}  // namespace tavio::gdt
