/*
 * Reads configuration and preview records from JSON and writes configurations back in a fixed key
 * order. Small value readers check type and range; the object readers pick one of them by key and
 * pass a failure upward as a message plus a JSON pointer. parse_gdt_config starts from raw text
 * and turns that pointer into a line and column, while the two readers that take a ready-made JSON
 * value return the bare message. A configuration starts as a default record that the keys found
 * overwrite, whereas the preview reader has to track which keys it met. Writing goes through the
 * to_json overloads and then dump.
 */
#include "plugins/integrations/gdt/models/config/gdt_config_json.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

#include "base/json_strict.h"
#include "base/record_reader.h"

namespace tavio::gdt {
namespace {

using Pointer = nlohmann::json::json_pointer;

// A failed read: the text, and where in the document the value at fault stands.
struct Failure {
  // Carries no position; parse_gdt_config adds one from the pointer, and the readers of a JSON
  // value hand this text out as it is.
  std::string message;
  // Empty for the document itself, otherwise the path to the value, such as
  // /pdfSettings/margins/top. For a missing key it names the object that lacks it, since there is
  // no value to point at.
  Pointer at;
};
using Step = std::optional<Failure>;

// The name tables serve both directions: read_enum looks up the text, name_of looks up the value.
// Their order shows in the error texts, and the first entry is what name_of falls back to. A new
// enumerator needs an entry here, or it would be written under the first name and read back as a
// different value.
constexpr std::array<std::pair<std::string_view, PaperSize>, 2> kPaperSizes{{
    {"A4", PaperSize::a4},
    {"Letter", PaperSize::letter},
}};
constexpr std::array<std::pair<std::string_view, GdtEncoding>, 2> kEncodings{{
    {"windows1252", GdtEncoding::windows1252},
    {"utf8", GdtEncoding::utf8},
}};
constexpr std::array<std::pair<std::string_view, NameFormat>, 4> kNameFormats{{
    {"firstLast", NameFormat::first_last},
    {"lastCommaFirst", NameFormat::last_comma_first},
    {"lastFirst", NameFormat::last_first},
    {"custom", NameFormat::custom},
}};
constexpr std::array<std::pair<std::string_view, DateFormat>, 4> kDateFormats{{
    {"german", DateFormat::german},
    {"iso", DateFormat::iso},
    {"us", DateFormat::us},
    {"uk", DateFormat::uk},
}};

// Reads a key that must be present, noting that it was.
Step after_marking(bool& seen, Step step) {
  // The read has already run when this is reached, because it is an argument. The key counts as
  // seen even if its value was refused; that does no harm, since read_object stops on the failure
  // before anyone looks at the flags.
  seen = true;
  return step;
}

// Linear search from value to name. A value with no entry yields the first name, so the writer
// puts out a name that read_enum accepts.
template <typename E, std::size_t N>
std::string_view name_of(const std::array<std::pair<std::string_view, E>, N>& names, E value) {
  for (const auto& [name, v] : names) {
    if (v == value) return name;
  }
  return names[0].first;
}

// The record-reading texts take nlohmann::json; a document read in order is ordered_json.
template <typename Json>
std::string type_error(const Json& found, std::string_view expected) {
  // The conversion copies the whole value, however large, but callers get here only after a type
  // check has failed.
  return json::invalid_type(nlohmann::json(found), expected);
}

// The value readers share one convention: an empty Step means success, so a result that tests true
// is a failure. They write to the target only after the checks pass, which leaves a default in
// place when a read fails. There is no coercion: the number 1 and the string "true" are both
// refused as booleans.
template <typename Json>
Step read_bool(const Json& v, const Pointer& at, bool& into) {
  if (!v.is_boolean()) return Failure{type_error(v, "a boolean"), at};
  into = v.template get<bool>();
  return std::nullopt;
}

template <typename Json>
Step read_string(const Json& v, const Pointer& at, std::string& into) {
  if (!v.is_string()) return Failure{type_error(v, "a string"), at};
  into = v.template get<std::string>();
  return std::nullopt;
}

// null means absent.
template <typename Json>
Step read_optional_string(const Json& v, const Pointer& at, std::optional<std::string>& into) {
  // Clears the target explicitly, so null gives an absent value whatever the record held before.
  // An empty string is different: it is stored as a present, empty text.
  if (v.is_null()) {
    into.reset();
    return std::nullopt;
  }
  if (!v.is_string()) return Failure{type_error(v, "a string"), at};
  into = v.template get<std::string>();
  return std::nullopt;
}

// Any JSON number, rounded to single precision. A value beyond its range could not be
// written back as a number, so it is refused.
template <typename Json>
Step read_f32(const Json& v, const Pointer& at, float& into) {
  if (!v.is_number()) return Failure{type_error(v, "f32"), at};
  // Integers are accepted too, as get<double> converts them: 30 becomes 30.0. A double such as
  // 1e39 lies above the largest float, about 3.4e38, and turns into infinity, which the next check
  // catches.
  const auto value = static_cast<float>(v.template get<double>());
  if (!std::isfinite(value)) {
    return Failure{fmt::format("invalid value: {}, expected a finite f32",
                               json::describe_json(nlohmann::json(v))),
                   at};
  }
  into = value;
  return std::nullopt;
}

// Keeps null apart from a number. Other types go to read_f32, so the string "5" fails with the
// same text as for a required number.
template <typename Json>
Step read_optional_f32(const Json& v, const Pointer& at, std::optional<float>& into) {
  if (v.is_null()) {
    into.reset();
    return std::nullopt;
  }
  // A local takes the number first, so the optional is not set when read_f32 refuses the value.
  float value = 0;
  if (auto failure = read_f32(v, at, value)) return failure;
  into = value;
  return std::nullopt;
}

// Matches the text exactly, including case, so "a4" is not "A4". On a miss the message lists the
// accepted names in table order.
template <typename Json, typename E, std::size_t N>
Step read_enum(const Json& v, const Pointer& at,
               const std::array<std::pair<std::string_view, E>, N>& names, E& into) {
  // Anything but a string, null included, gets this short text instead of the "invalid type"
  // wording the other readers use. Tests rely on it for a null encoding.
  if (!v.is_string()) return Failure{"expected value", at};
  const auto& text = v.template get_ref<const std::string&>();
  for (const auto& [name, value] : names) {
    if (name == text) {
      into = value;
      return std::nullopt;
    }
  }
  std::string expected;
  // Two names are joined as "`A4` or `Letter`"; any other table size gives a list such as "one of
  // `german`, `iso`, `us`, `uk`". The choice is made at compile time from N.
  if constexpr (N == 2) {
    expected = fmt::format("`{}` or `{}`", names[0].first, names[1].first);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < N; ++i) {
      expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i].first);
    }
  }
  return Failure{fmt::format("unknown variant `{}`, expected {}", text, expected), at};
}

// Walks an object's members in the order they stand; `on_member` reads the keys it knows
// and skips the others.
template <typename Json, typename F>
Step read_object(const Json& v, const Pointer& at, std::string_view expected, F&& on_member) {
  // The check comes before the loop because iterating a non-object would call key() on an iterator
  // that has none, and nlohmann::json throws there.
  if (!v.is_object()) return Failure{type_error(v, expected), at};
  for (auto it = v.begin(); it != v.end(); ++it) {
    // The first failure ends the walk, so one error is reported per read. With ordered_json that
    // is the first in the text; nlohmann::json keeps its keys sorted, so there it is the first by
    // name. The pointer is extended for each member, which is how nested failures get their full
    // path.
    if (auto failure = on_member(it.key(), it.value(), at / it.key())) return failure;
  }
  return std::nullopt;
}

// Writes straight into the record passed in, so {"top": 10} changes one side and the other three
// keep the 20 they were initialised with. Negative sizes pass, as no lower bound is checked.
template <typename Json>
Step read_margins(const Json& v, const Pointer& at, PageMargins& m) {
  return read_object(v, at, "struct PageMargins",
                     [&](const std::string& key, const Json& value, const Pointer& p) -> Step {
                       if (key == "top") return read_f32(value, p, m.top);
                       if (key == "right") return read_f32(value, p, m.right);
                       if (key == "bottom") return read_f32(value, p, m.bottom);
                       if (key == "left") return read_f32(value, p, m.left);
                       // An unknown key is reported as success, which is what makes read_object
                       // skip it. Its value is not looked at, so it may have any type.
                       return std::nullopt;
                     });
}

// Nested objects are filled in place like the outer one, so a partly given "margins" keeps the
// defaults of its other sides. A null in place of the object is an error and does not mean "use
// the defaults".
template <typename Json>
Step read_pdf_settings(const Json& v, const Pointer& at, GdtPdfSettings& s) {
  return read_object(v, at, "struct GdtPdfSettings",
                     [&](const std::string& key, const Json& value, const Pointer& p) -> Step {
                       if (key == "enabled") return read_bool(value, p, s.enabled);
                       if (key == "exportFolder") return read_string(value, p, s.exportFolder);
                       if (key == "headerEnabled") return read_bool(value, p, s.headerEnabled);
                       if (key == "headerHtml") return read_string(value, p, s.headerHtml);
                       if (key == "headerLogoPath")
                         return read_optional_string(value, p, s.headerLogoPath);
                       if (key == "headerLogoMaxHeightMm")
                         return read_f32(value, p, s.headerLogoMaxHeightMm);
                       if (key == "headerLogoPaddingMm")
                         return read_f32(value, p, s.headerLogoPaddingMm);
                       if (key == "footerEnabled") return read_bool(value, p, s.footerEnabled);
                       if (key == "footerHtml") return read_string(value, p, s.footerHtml);
                       if (key == "paperSize") return read_enum(value, p, kPaperSizes, s.paperSize);
                       if (key == "margins") return read_margins(value, p, s.margins);
                       return std::nullopt;
                     });
}

template <typename Json>
Step read_gender_display(const Json& v, const Pointer& at, GenderDisplayMapping& g) {
  return read_object(v, at, "struct GenderDisplayMapping",
                     [&](const std::string& key, const Json& value, const Pointer& p) -> Step {
                       if (key == "male") return read_string(value, p, g.male);
                       if (key == "female") return read_string(value, p, g.female);
                       if (key == "other") return read_string(value, p, g.other);
                       if (key == "unknown") return read_string(value, p, g.unknown);
                       return std::nullopt;
                     });
}

// The two enum keys go through the name tables. customNameTemplate is read whatever nameFormat
// says, because keys may come in either order and this reader does not relate them to each other.
template <typename Json>
Step read_patient_mapping(const Json& v, const Pointer& at, PatientFieldMapping& m) {
  return read_object(v, at, "struct PatientFieldMapping",
                     [&](const std::string& key, const Json& value, const Pointer& p) -> Step {
                       if (key == "nameFormat")
                         return read_enum(value, p, kNameFormats, m.nameFormat);
                       if (key == "customNameTemplate")
                         return read_string(value, p, m.customNameTemplate);
                       if (key == "dateFormat")
                         return read_enum(value, p, kDateFormats, m.dateFormat);
                       if (key == "genderDisplay")
                         return read_gender_display(value, p, m.genderDisplay);
                       if (key == "includeTitle") return read_bool(value, p, m.includeTitle);
                       if (key == "autoCreateProfile")
                         return read_bool(value, p, m.autoCreateProfile);
                       return std::nullopt;
                     });
}

// Both keys are required here, unlike in the surrounding configuration. The optionals record
// whether a key was met, which an empty string could not show: {"sectionName": "", "categoryCode":
// ""} is a valid entry.
template <typename Json>
Step read_section_entry(const Json& v, const Pointer& at, SectionCategoryEntry& e) {
  std::optional<std::string> name;
  std::optional<std::string> code;
  auto failure =
      read_object(v, at, "struct SectionCategoryEntry",
                  [&](const std::string& key, const Json& value, const Pointer& p) -> Step {
                    // emplace() creates an empty string and hands it to the reader as the target,
                    // so the optional is filled as soon as the key appears. A value of the wrong
                    // type still fails, because the read's failure is returned first.
                    if (key == "sectionName") return read_string(value, p, name.emplace());
                    if (key == "categoryCode") return read_string(value, p, code.emplace());
                    return std::nullopt;
                  });
  if (failure) return failure;
  // Checked after the walk, when every key has been seen. If both are missing, sectionName is the
  // one named.
  if (!name) return Failure{json::missing_field("sectionName"), at};
  if (!code) return Failure{json::missing_field("categoryCode"), at};
  e = SectionCategoryEntry{std::move(*name), std::move(*code)};
  return std::nullopt;
}

// The array replaces the list as a whole. Entries keep their order, and repeated section names are
// kept rather than merged.
template <typename Json>
Step read_section_mapping(const Json& v, const Pointer& at,
                          std::vector<SectionCategoryEntry>& into) {
  if (!v.is_array()) return Failure{type_error(v, "a sequence"), at};
  // Entries are read into a local list of the final size and moved over at the end, so a bad third
  // entry leaves the target list untouched.
  std::vector<SectionCategoryEntry> entries(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    // The index goes into the pointer, giving for example /sectionCategoryMapping/0, so the error
    // position falls on the entry itself.
    if (auto failure = read_section_entry(v[i], at / i, entries[i])) return failure;
  }
  into = std::move(entries);
  return std::nullopt;
}

// Fills a record that the caller has initialised with defaults. Since the nested readers write in
// place, the record may be half filled when this fails, and the caller must then discard it. A key
// missing from this chain is silently ignored on reading, so a new setting has to be added both
// here and in to_json.
template <typename Json>
Step read_config(const Json& v, GdtConfig& c) {
  return read_object(v, Pointer(), "struct GdtConfig",
                     [&](const std::string& key, const Json& value, const Pointer& p) -> Step {
                       if (key == "enabled") return read_bool(value, p, c.enabled);
                       if (key == "inputFolder") return read_string(value, p, c.inputFolder);
                       if (key == "outputFolder") return read_string(value, p, c.outputFolder);
                       if (key == "tavioGdtId") return read_string(value, p, c.tavioGdtId);
                       if (key == "pvsGdtId") return read_string(value, p, c.pvsGdtId);
                       if (key == "pvsSystemName") return read_string(value, p, c.pvsSystemName);
                       if (key == "gdtVersion") return read_string(value, p, c.gdtVersion);
                       if (key == "inputFilename")
                         return read_optional_string(value, p, c.inputFilename);
                       if (key == "outputFilename")
                         return read_optional_string(value, p, c.outputFilename);
                       if (key == "deleteAfterRead") return read_bool(value, p, c.deleteAfterRead);
                       if (key == "pdfSettings") return read_pdf_settings(value, p, c.pdfSettings);
                       if (key == "patientMapping")
                         return read_patient_mapping(value, p, c.patientMapping);
                       if (key == "enableSectionalNotes")
                         return read_bool(value, p, c.enableSectionalNotes);
                       if (key == "sectionCategoryMapping") {
                         return read_section_mapping(value, p, c.sectionCategoryMapping);
                       }
                       if (key == "defaultCategoryCode")
                         return read_string(value, p, c.defaultCategoryCode);
                       if (key == "includeHeadingInSections") {
                         return read_bool(value, p, c.includeHeadingInSections);
                       }
                       if (key == "encoding") return read_enum(value, p, kEncodings, c.encoding);
                       if (key == "watcherAutoStart")
                         return read_bool(value, p, c.watcherAutoStart);
                       return std::nullopt;
                     });
}

// The shortest text that reads back as the same single-precision value, as a double that
// prints as that text (a whole value prints with ".0").
double f32_json(float value) {
  std::array<char, 48> buffer{};
  // One byte of the buffer is held back for the terminating zero that strtod needs, as to_chars
  // writes none. For 0.1F the text is "0.1", which becomes the double 0.1; a plain cast would be
  // written as 0.10000000149011612.
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size() - 1, value);
  // If the text did not fit, the value is widened directly: still exact, just longer when written.
  if (ec != std::errc()) return static_cast<double>(value);
  *end = '\0';
  return std::strtod(buffer.data(), nullptr);
}

// ordered_json keeps the order of insertion, so in these writers the order of the assignments is
// the order of keys in the document. Moving a line changes the text of the file.
nlohmann::ordered_json to_json(const PageMargins& m) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["top"] = f32_json(m.top);
  out["right"] = f32_json(m.right);
  out["bottom"] = f32_json(m.bottom);
  out["left"] = f32_json(m.left);
  return out;
}

nlohmann::ordered_json to_json(const GdtPdfSettings& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["enabled"] = s.enabled;
  out["exportFolder"] = s.exportFolder;
  out["headerEnabled"] = s.headerEnabled;
  out["headerHtml"] = s.headerHtml;
  // An absent logo path is written as null, so the key is there in every document.
  // read_optional_string turns null back into absent, while an empty path is written as "" and
  // stays present.
  out["headerLogoPath"] =
      s.headerLogoPath ? nlohmann::ordered_json(*s.headerLogoPath) : nlohmann::ordered_json();
  out["headerLogoMaxHeightMm"] = f32_json(s.headerLogoMaxHeightMm);
  out["headerLogoPaddingMm"] = f32_json(s.headerLogoPaddingMm);
  out["footerEnabled"] = s.footerEnabled;
  out["footerHtml"] = s.footerHtml;
  out["paperSize"] = name_of(kPaperSizes, s.paperSize);
  out["margins"] = to_json(s.margins);
  return out;
}

// Writes the enums by name through the same tables the reader uses, so a written mapping can be
// read again.
nlohmann::ordered_json to_json(const PatientFieldMapping& m) {
  nlohmann::ordered_json gender = nlohmann::ordered_json::object();
  gender["male"] = m.genderDisplay.male;
  gender["female"] = m.genderDisplay.female;
  gender["other"] = m.genderDisplay.other;
  gender["unknown"] = m.genderDisplay.unknown;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["nameFormat"] = name_of(kNameFormats, m.nameFormat);
  out["customNameTemplate"] = m.customNameTemplate;
  out["dateFormat"] = name_of(kDateFormats, m.dateFormat);
  out["genderDisplay"] = std::move(gender);
  out["includeTitle"] = m.includeTitle;
  out["autoCreateProfile"] = m.autoCreateProfile;
  return out;
}

std::string dump(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The reader's own syntax texts for the two cases people meet most.
std::string syntax_message(const std::string& detail) {
  if (detail.starts_with("duplicate key \"") && detail.ends_with("\"")) {
    // The prefix up to and including the opening quote has 15 characters, and the closing quote
    // makes 16. For `duplicate key "enabled"`, 23 characters long, this takes 7 from position 15:
    // enabled.
    return fmt::format("duplicate field `{}`", detail.substr(15, detail.size() - 16));
  }
  if (detail.find("expected end of input") != std::string::npos) return "trailing characters";
  return detail;
}

}  // namespace

// Works on a value that has no source text, so the pointer in the failure is dropped. The record
// is local; a half-read one never reaches the caller.
std::expected<GdtConfig, std::string> gdt_config_from_json(const nlohmann::json& value) {
  GdtConfig config;
  if (auto failure = read_config(value, config)) return std::unexpected(failure->message);
  return config;
}

std::expected<GdtConfig, std::string> parse_gdt_config(std::string_view text) {
  // The underlying reader skips a byte-order mark; a document that starts with one is no JSON.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(json::ParseError{"expected value", 1, 1}.to_string());
  }
  // Strict and ordered reading both matter: duplicate keys have to be caught while parsing,
  // because a finished object no longer shows them, and the order of the text decides which of
  // several wrong values is reported.
  auto document = json::parse_strict_ordered(text);
  if (!document) {
    auto error = document.error();
    // Only the wording changes; the line and column found by the parser stay.
    error.message = syntax_message(error.message);
    return std::unexpected(error.to_string());
  }
  GdtConfig config;
  if (auto failure = read_config(*document, config)) {
    // The parsed document holds no positions, so the text is consulted again to turn the pointer
    // into a line and column. It must be the same text that was parsed.
    return std::unexpected(json::error_at(text, failure->at, failure->message).to_string());
  }
  return config;
}

// This overload covers the whole record and calls the file-local ones for the nested parts. Each
// key must match the one read_config expects, or the setting falls back to its default at the next
// read.
nlohmann::ordered_json to_json(const GdtConfig& c) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["enabled"] = c.enabled;
  out["inputFolder"] = c.inputFolder;
  out["outputFolder"] = c.outputFolder;
  out["tavioGdtId"] = c.tavioGdtId;
  out["pvsGdtId"] = c.pvsGdtId;
  out["pvsSystemName"] = c.pvsSystemName;
  out["gdtVersion"] = c.gdtVersion;
  // An absent file name leaves the key out, while an empty one is written as "", so the two states
  // survive a round trip.
  if (c.inputFilename) out["inputFilename"] = *c.inputFilename;
  if (c.outputFilename) out["outputFilename"] = *c.outputFilename;
  out["deleteAfterRead"] = c.deleteAfterRead;
  out["pdfSettings"] = to_json(c.pdfSettings);
  out["patientMapping"] = to_json(c.patientMapping);
  out["enableSectionalNotes"] = c.enableSectionalNotes;
  // Created as an array explicitly: an empty list has to be written as [], since a default value
  // would be null, which read_section_mapping refuses.
  nlohmann::ordered_json mapping = nlohmann::ordered_json::array();
  for (const auto& entry : c.sectionCategoryMapping) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["sectionName"] = entry.sectionName;
    e["categoryCode"] = entry.categoryCode;
    mapping.push_back(std::move(e));
  }
  out["sectionCategoryMapping"] = std::move(mapping);
  out["defaultCategoryCode"] = c.defaultCategoryCode;
  out["includeHeadingInSections"] = c.includeHeadingInSections;
  out["encoding"] = name_of(kEncodings, c.encoding);
  out["watcherAutoStart"] = c.watcherAutoStart;
  return out;
}

std::string serialize(const GdtConfig& config) { return dump(to_json(config), -1); }

std::string to_pretty_json(const GdtConfig& config) { return dump(to_json(config), 2); }

// Three stages in a fixed order: read every key present, then look for missing top-level keys,
// then for missing margin sides. A wrong type therefore wins over a missing key: {"enabled": 1}
// reports the type, not the four absent keys.
std::expected<PreviewPdfSettings, std::string> preview_pdf_settings_from_json(
    const nlohmann::json& value) {
  using Json = nlohmann::json;
  PreviewPdfSettings s;
  // Required keys in the order a missing one is named.
  std::array<bool, 5> seen{};
  // The indices stand for top, right, bottom and left and must match kSides below, just as those
  // of seen must match kRequired. A mismatch would name the wrong key as missing.
  std::array<bool, 4> margin_seen{};
  // Captures the record and the flags, so a missing side is not reported here but after the
  // top-level check.
  auto read_preview_margins = [&](const Json& v, const Pointer& at) {
    return read_object(v, at, "struct PreviewMargins",
                       [&](const std::string& key, const Json& m, const Pointer& p) -> Step {
                         if (key == "top")
                           return after_marking(margin_seen[0], read_f32(m, p, s.margins.top));
                         if (key == "right") {
                           return after_marking(margin_seen[1], read_f32(m, p, s.margins.right));
                         }
                         if (key == "bottom") {
                           return after_marking(margin_seen[2], read_f32(m, p, s.margins.bottom));
                         }
                         if (key == "left")
                           return after_marking(margin_seen[3], read_f32(m, p, s.margins.left));
                         return std::nullopt;
                       });
  };
  auto failure = read_object(value, Pointer(), "struct PreviewPdfSettings",
                             [&](const std::string& key, const Json& v, const Pointer& p) -> Step {
                               if (key == "enabled")
                                 return after_marking(seen[0], read_bool(v, p, s.enabled));
                               if (key == "export_folder")
                                 return read_optional_string(v, p, s.export_folder);
                               if (key == "header_enabled")
                                 return after_marking(seen[1], read_bool(v, p, s.header_enabled));
                               if (key == "header_html")
                                 return read_optional_string(v, p, s.header_html);
                               if (key == "header_logo_path")
                                 return read_optional_string(v, p, s.header_logo_path);
                               if (key == "header_logo_max_height_mm") {
                                 return read_optional_f32(v, p, s.header_logo_max_height_mm);
                               }
                               if (key == "header_logo_padding_mm") {
                                 return read_optional_f32(v, p, s.header_logo_padding_mm);
                               }
                               if (key == "footer_enabled")
                                 return after_marking(seen[2], read_bool(v, p, s.footer_enabled));
                               if (key == "footer_html")
                                 return read_optional_string(v, p, s.footer_html);
                               if (key == "paper_size")
                                 return after_marking(seen[3], read_string(v, p, s.paper_size));
                               if (key == "margins")
                                 return after_marking(seen[4], read_preview_margins(v, p));
                               return std::nullopt;
                             });
  if (failure) return std::unexpected(failure->message);
  constexpr std::array<std::string_view, 5> kRequired{"enabled", "header_enabled", "footer_enabled",
                                                      "paper_size", "margins"};
  for (std::size_t i = 0; i < kRequired.size(); ++i) {
    // Runs before the margin check so that an absent "margins" is named itself; otherwise the
    // message would complain about "top".
    if (!seen[i]) return std::unexpected(json::missing_field(kRequired[i]));
  }
  constexpr std::array<std::string_view, 4> kSides{"top", "right", "bottom", "left"};
  for (std::size_t i = 0; i < kSides.size(); ++i) {
    if (!margin_seen[i]) return std::unexpected(json::missing_field(kSides[i]));
  }
  return s;
}

}  // namespace tavio::gdt
