#include "app/audio/transcription/transcription_error.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "net/http_response.h"

namespace tavio::app::transcription {

std::string status_text(int status) {
  const auto reason = net::canonical_reason(status);
  return fmt::format("{} {}", status, reason.empty() ? "<unknown status code>" : reason);
}

namespace {

constexpr std::size_t kSummaryLimit = 160;

// At most `limit` bytes, never half a UTF-8 sequence, "…" when something was cut.
std::string cut(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  return text.substr(0, limit) + "…";
}

std::string short_text(const nlohmann::json& value) {
  if (!value.is_string()) return value.is_array() || value.is_object() ? "…" : value.dump();
  return cut(value.get<std::string>(), 40);
}

// "type=missing loc=body.file": a validation entry without its echoed input.
std::string describe_detail(const nlohmann::json& entry) {
  if (!entry.is_object()) return "?";
  std::string out;
  if (auto type = entry.find("type"); type != entry.end()) out += "type=" + short_text(*type);
  if (auto loc = entry.find("loc"); loc != entry.end() && loc->is_array()) {
    std::string path;
    for (const auto& piece : *loc) path += (path.empty() ? "" : ".") + short_text(piece);
    out += (out.empty() ? "" : " ") + std::string("loc=") + path;
  }
  return out.empty() ? "?" : out;
}

}  // namespace

std::string summarize_error_body(std::string_view body) {
  const auto value = nlohmann::json::parse(body, nullptr, false);
  std::string summary;
  if (!value.is_discarded()) {
    const nlohmann::json* details = nullptr;
    if (value.is_array()) details = &value;
    if (value.is_object()) {
      if (auto d = value.find("detail"); d != value.end() && d->is_array()) details = &*d;
      for (const char* key : {"error", "type", "code"}) {
        auto member = value.find(key);
        if (member != value.end() && member->is_string()) {
          summary = fmt::format("{}={}", key, short_text(*member));
          break;
        }
      }
    }
    if (details) {
      for (const auto& entry : *details) {
        summary += (summary.empty() ? "" : "; ") + describe_detail(entry);
      }
    }
  }
  if (summary.empty()) return fmt::format("<{} bytes>", body.size());
  return fmt::format("<{} bytes: {}>", body.size(), cut(std::move(summary), kSummaryLimit));
}

std::string DictationTranscriptionError::log_text() const {
  if (const auto* server = as<Server>()) {
    return fmt::format("Server returned {}: {}", status_text(server->status),
                       summarize_error_body(server->body));
  }
  return display_text();
}

std::string DictationTranscriptionError::display_text() const {
  struct Visitor {
    std::string operator()(const Request& e) const {
      return "HTTP request failed: " + e.error.message();
    }
    std::string operator()(const Server& e) const {
      return fmt::format("Server returned {}: {}", status_text(e.status), e.body);
    }
    std::string operator()(const MissingMultipartFields&) const {
      return "missing multipart fields 422";
    }
    std::string operator()(const Parse& e) const {
      return "Failed to parse response: " + e.message;
    }
    std::string operator()(const Other& e) const { return e.message; }
  };
  return std::visit(Visitor{}, value_);
}

std::string_view DictationTranscriptionError::error_code() const {
  struct Visitor {
    std::string_view operator()(const Request& e) const {
      if (e.error.is_timeout()) return "DICTATION_TRANSCRIPTION_TIMEOUT";
      if (e.error.is_connect()) return "DICTATION_TRANSCRIPTION_CONNECT";
      return "DICTATION_TRANSCRIPTION_REQUEST";
    }
    std::string_view operator()(const Server& e) const {
      if (e.status >= 500 && e.status <= 599) return "DICTATION_TRANSCRIPTION_SERVER_5XX";
      if (e.status == 429) return "DICTATION_TRANSCRIPTION_RATE_LIMITED";
      return "DICTATION_TRANSCRIPTION_SERVER";
    }
    std::string_view operator()(const MissingMultipartFields&) const {
      return "DICTATION_MISSING_MULTIPART_FIELDS";
    }
    std::string_view operator()(const Parse&) const { return "DICTATION_TRANSCRIPTION_PARSE"; }
    std::string_view operator()(const Other&) const { return "DICTATION_TRANSCRIPTION_OTHER"; }
  };
  return std::visit(Visitor{}, value_);
}

bool DictationTranscriptionError::is_retryable() const {
  if (const auto* request = as<Request>()) {
    return request->error.is_timeout() || request->error.is_connect();
  }
  if (const auto* server = as<Server>()) {
    return server->status == 429 || (server->status >= 500 && server->status <= 599);
  }
  return false;
}

}  // namespace tavio::app::transcription
