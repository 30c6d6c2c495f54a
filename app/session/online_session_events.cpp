/*
 * Builds the JSON payload of each session event and passes it, with the event's name, to the sink.
 * The emitters all end in send(), the one place that deals with an absent or throwing sink.
 * Progress and failure go out under the same event name, so a listener has to tell them apart by
 * the payload's "type".
 */
#include "app/session/online_session_events.h"

#include <exception>
#include <nlohmann/json.hpp>

namespace tavio::app {

nlohmann::ordered_json audio_rms_payload(float rms) {
  nlohmann::ordered_json payload;
  // Widened to double in the JSON: 0.1f is written as 0.10000000149011612. A NaN or infinite value
  // would be serialized as null.
  payload["rms"] = rms;
  return payload;
}

nlohmann::ordered_json uploading_payload(std::uint64_t bytes_uploaded,
                                         std::uint64_t chunks_uploaded) {
  nlohmann::ordered_json payload;
  payload["type"] = "uploading";
  payload["bytesUploaded"] = bytes_uploaded;
  payload["chunksUploaded"] = chunks_uploaded;
  return payload;
}

nlohmann::ordered_json upload_failed_payload(std::string_view message) {
  nlohmann::ordered_json payload;
  payload["type"] = "failed";
  payload["code"] = "UPLOAD_FAILED";
  payload["message"] = std::string(message);
  payload["recoverable"] = true;
  return payload;
}

nlohmann::ordered_json to_json(const StreamFinishedPayload& p) {
  nlohmann::ordered_json payload;
  payload["sessionId"] = p.session_id;
  payload["recordingId"] = p.recording_id;
  payload["totalBytes"] = p.total_bytes;
  payload["totalChunks"] = p.total_chunks;
  payload["durationMs"] = p.duration_ms;
  return payload;
}

void OnlineSessionEvents::audio_rms(float rms) const {
  send(kAudioRmsEvent, audio_rms_payload(rms));
}

void OnlineSessionEvents::uploading(std::uint64_t bytes_uploaded,
                                    std::uint64_t chunks_uploaded) const {
  send(kStreamStateEvent, uploading_payload(bytes_uploaded, chunks_uploaded));
}

void OnlineSessionEvents::upload_failed(std::string_view message) const {
  send(kStreamStateEvent, upload_failed_payload(message));
}

void OnlineSessionEvents::token_refresh_needed() const {
  // The payload is JSON null, not an empty object: the event's name carries the whole message.
  send(kTokenRefreshNeededEvent, nlohmann::ordered_json(nullptr));
}

void OnlineSessionEvents::stream_finished(const StreamFinishedPayload& payload) const {
  send(kStreamFinishedEvent, to_json(payload));
}

void OnlineSessionEvents::send(std::string_view event,
                               const nlohmann::ordered_json& payload) const {
  // A default-constructed object has an empty sink; calling it would throw std::bad_function_call
  // on every event.
  if (!sink_) return;
  try {
    sink_(event, payload);
  } catch (const std::exception&) {
    // A window that cannot take the event must not stop the audio or the uploads.
  }
}

}  // namespace tavio::app
