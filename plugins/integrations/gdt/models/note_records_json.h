#pragma once
// JSON forms of the note request, its sections and the command results. Readers take the
// object form (unknown keys skipped, null as an absent optional value) or the array form
// (the values in declaration order); writers always write every key, null for no value.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plugins/integrations/gdt/models/note_records.h"

namespace tavio::gdt {

std::expected<SendNoteRequest, std::string> send_note_request_from_json(
    const nlohmann::json& value);
std::expected<NoteSection, std::string> note_section_from_json(const nlohmann::json& value);
// The argument "noteSections" beside a patient: null means no sections, like a missing one.
std::expected<std::vector<NoteSection>, std::string> note_sections_from_json(
    const nlohmann::json& value);

nlohmann::ordered_json to_json(const ValidationResult& result);
nlohmann::ordered_json to_json(const ConnectionTestResult& result);
nlohmann::ordered_json to_json(const SendNoteResult& result);
nlohmann::ordered_json to_json(const GdtWatcherStatus& status);

}  // namespace tavio::gdt
