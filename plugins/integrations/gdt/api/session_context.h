#pragma once
// The clinical context as a short German plain text for the recording session: one section
// per kind of information, one "- " line per entry, sections separated by an empty line.

#include <string>

#include "plugins/integrations/gdt/models/clinical_context.h"

namespace tavio::gdt {

std::string format_context_for_session(const Gdt35ExtendedContext& context);

}  // namespace tavio::gdt
