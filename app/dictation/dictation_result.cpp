#include "app/dictation/dictation_result.h"

#include <fmt/format.h>

#include "base/quoted_text.h"

namespace tavio::app::dictation {
namespace {

using Json = nlohmann::ordered_json;

void put_optional(Json& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

}  // namespace

Json DictationResult::serialize() const {
  struct Visitor {
    Json operator()(const Success& r) const {
      Json out;
      out["type"] = "success";
      out["text"] = r.text;
      out["durationMs"] = r.duration_ms;
      if (r.insertion_pending) out["insertionPending"] = true;
      return out;
    }
    Json operator()(const InsertionFailed& r) const {
      Json out;
      out["type"] = "insertionFailed";
      out["text"] = r.text;
      out["durationMs"] = r.duration_ms;
      out["reason"] = r.reason;
      return out;
    }
    Json operator()(const NoAudio&) const { return Json{{"type", "noAudio"}}; }
    Json operator()(const EmptyTranscription&) const {
      return Json{{"type", "emptyTranscription"}};
    }
    Json operator()(const Error& r) const {
      Json out;
      out["type"] = "error";
      out["reason"] = r.reason;
      put_optional(out, "errorCode", r.error_code);
      return out;
    }
  };
  return std::visit(Visitor{}, value);
}

std::string DictationResult::debug_text() const {
  struct Visitor {
    std::string operator()(const Success& r) const {
      return fmt::format("Success {{ text: {}, duration_ms: {} }}", quoted_text(r.text),
                         r.duration_ms);
    }
    std::string operator()(const InsertionFailed& r) const {
      return fmt::format("InsertionFailed {{ text: {}, duration_ms: {}, reason: {} }}",
                         quoted_text(r.text), r.duration_ms, quoted_text(r.reason));
    }
    std::string operator()(const NoAudio&) const { return "NoAudio"; }
    std::string operator()(const EmptyTranscription&) const { return "EmptyTranscription"; }
    std::string operator()(const Error& r) const {
      return fmt::format("Error {{ reason: {}, error_code: {} }}",
                         quoted_text(r.log_reason.value_or(r.reason)),
                         quoted_optional(r.error_code));
    }
  };
  return std::visit(Visitor{}, value);
}

Json DictationStartPayload::serialize() const {
  Json out;
  out["recordingStarted"] = recording_started;
  put_optional(out, "error", error);
  put_optional(out, "dictationId", dictation_id);
  put_optional(out, "dictationRecordingId", dictation_recording_id);
  return out;
}

Json DictationProcessingPayload::serialize() const {
  Json out = Json::object();
  put_optional(out, "dictationId", dictation_id);
  put_optional(out, "dictationRecordingId", dictation_recording_id);
  return out;
}

Json DictationResultPayload::serialize() const {
  Json out;
  out["result"] = result.serialize();
  put_optional(out, "dictationId", dictation_id);
  put_optional(out, "dictationRecordingId", dictation_recording_id);
  return out;
}

}  // namespace tavio::app::dictation
