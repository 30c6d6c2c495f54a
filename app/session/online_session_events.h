#pragma once
// The online session's events to the UI ("quorvelle:…"), every one to every window. A failed
// emission is dropped: the session goes on.

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace tavio::app {

inline constexpr std::string_view kAudioRmsEvent = "quorvelle:audio_rms";
inline constexpr std::string_view kStreamStateEvent = "quorvelle:stream_state";
inline constexpr std::string_view kTokenRefreshNeededEvent = "quorvelle:token_refresh_needed";
inline constexpr std::string_view kStreamFinishedEvent = "quorvelle:stream_finished";

struct StreamFinishedPayload {
  std::string session_id;
  std::string recording_id;
  std::uint64_t total_bytes = 0;
  std::uint64_t total_chunks = 0;
  std::uint64_t duration_ms = 0;
};

nlohmann::ordered_json audio_rms_payload(float rms);
nlohmann::ordered_json uploading_payload(std::uint64_t bytes_uploaded,
                                         std::uint64_t chunks_uploaded);
// "failed" with code "UPLOAD_FAILED" and recoverable true: the only failure the session reports.
nlohmann::ordered_json upload_failed_payload(std::string_view message);
nlohmann::ordered_json to_json(const StreamFinishedPayload& payload);

using OnlineSessionEventSink =
    std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

class OnlineSessionEvents {
 public:
  OnlineSessionEvents() = default;
  explicit OnlineSessionEvents(OnlineSessionEventSink sink) : sink_(std::move(sink)) {}

  void audio_rms(float rms) const;
  void uploading(std::uint64_t bytes_uploaded, std::uint64_t chunks_uploaded) const;
  void upload_failed(std::string_view message) const;
  void token_refresh_needed() const;
  void stream_finished(const StreamFinishedPayload& payload) const;

 private:
  void send(std::string_view event, const nlohmann::ordered_json& payload) const;
  OnlineSessionEventSink sink_;
};

}  // namespace tavio::app
