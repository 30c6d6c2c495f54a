/*
 * Renders the clinical context as headed lists in a fixed order, from diagnoses to comments.
 * add_section builds one section from a list and a callback that writes a single entry, and skips
 * a list without entries. The finished sections are joined at the end, so an empty context gives
 * an empty text.
 */
#include "plugins/integrations/gdt/api/session_context.h"

#include <vector>

namespace tavio::gdt {
namespace {

// The callback appends only the entry's own text; the dash and the line break are added around it
// here.
template <typename T, typename Line>
void add_section(std::vector<std::string>& sections, const char* heading,
                 const std::vector<T>& entries, Line line) {
  if (entries.empty()) return;
  std::string section = heading;
  section += '\n';
  for (const auto& entry : entries) {
    section += "- ";
    line(section, entry);
    section += '\n';
  }
  sections.push_back(std::move(section));
}

}  // namespace

std::string format_context_for_session(const Gdt35ExtendedContext& c) {
  std::vector<std::string> sections;
  add_section(sections, "Diagnosen:", c.diagnoses, [](std::string& s, const Diagnosis& d) {
    // The space comes with the code, so a code without text is followed by two before the
    // certainty: "E11  (V)".
    if (d.icd10Code) s += *d.icd10Code + " ";
    if (d.text) s += *d.text;
    if (d.certainty) s += " (" + *d.certainty + ")";
  });
  add_section(sections, "Laborwerte:", c.labResults, [](std::string& s, const LabResult& r) {
    s += r.testName + ": " + r.result;
    if (r.unit) s += " " + *r.unit;
    if (r.referenceRange) s += " (Ref: " + *r.referenceRange + ")";
  });
  add_section(sections, "Aktuelle Medikation:", c.medications,
              [](std::string& s, const Medication& m) {
                s += m.name;
                if (m.dosage) s += ", " + *m.dosage;
                if (m.form) s += " (" + *m.form + ")";
              });
  add_section(sections, "Vitalzeichen:", c.vitalSigns, [](std::string& s, const VitalSign& v) {
    s += v.vitalType + ": " + v.value;
    if (v.unit) s += " " + *v.unit;
  });
  add_section(sections, "Allergien/Unverträglichkeiten:", c.allergies,
              [](std::string& s, const Allergy& a) {
                s += a.substance;
                if (a.severity) s += " (" + *a.severity + ")";
              });
  add_section(sections, "Anmerkungen:", c.comments,
              [](std::string& s, const std::string& comment) { s += comment; });

  std::string text;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    // A section already ends in a line break, so one more makes the empty line between two
    // sections.
    if (i > 0) text += '\n';
    text += sections[i];
  }
  return text;
}

}  // namespace tavio::gdt
