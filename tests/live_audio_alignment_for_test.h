#pragma once
// The simulated recorder's live audio as the black-box tests align an online session's uploads
// against it: a known MP3 (the tone the recorder description's "live_audio_seconds" makes), cut
// into the 180-byte frames the recorder streams every 20 ms, from its start again at its end.

#include <cstddef>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/recorder/recorder_audio.h"

namespace tavio::testing::live_audio {

inline constexpr std::size_t kFrameBytes = 180;
inline constexpr int kFrameIntervalMs = 20;
// Long enough that no session here streams it to its end (about 67 s at 9,000 bytes a second).
inline constexpr double kLiveSeconds = 150;
inline constexpr int kLiveToneHz = 330;  // the tone the simulated recorder's live audio is made of

// The recorder's live audio cut as it streams it, and where each frame sits in it.
struct LiveFrames {
  std::vector<std::string> frames;
  std::map<std::string, std::size_t> index;
};

inline const LiveFrames& live_frames() {
  static const LiveFrames frames = [] {
    LiveFrames out;
    auto mp3 = tavio::testing::recorder::make_mp3(kLiveSeconds, kLiveToneHz);
    if (!mp3) return out;
    const std::string audio(mp3->begin(), mp3->end());
    for (std::size_t at = 0; at < audio.size(); at += kFrameBytes) {
      out.index.emplace(audio.substr(at, kFrameBytes), out.frames.size());
      out.frames.push_back(audio.substr(at, kFrameBytes));
    }
    return out;
  }();
  return frames;
}

struct Alignment {
  std::size_t frames = 0;   // the recorder's frames found, in its order
  std::size_t lost = 0;     // frames of the recorder's stream skipped between them
  std::size_t foreign = 0;  // bytes that are no frame of the recorder's stream
  std::size_t first = 0;    // the first frame's place in the recorder's stream
};

// Walks `bytes` frame by frame along the recorder's stream (which starts again at its end).
inline Alignment align(const std::string& bytes) {
  const auto& live = live_frames();
  Alignment out;
  std::size_t expected = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::string& next = live.frames[expected % live.frames.size()];
    if (bytes.compare(at, next.size(), next) == 0) {
      at += next.size();
      ++expected;
      ++out.frames;
      continue;
    }
    auto found = live.index.find(bytes.substr(at, kFrameBytes));
    if (found == live.index.end()) {
      out.foreign = bytes.size() - at;
      break;
    }
    const std::size_t place = expected % live.frames.size();
    if (out.frames == 0) {
      out.first = found->second;
    } else {
      out.lost += (found->second + live.frames.size() - place) % live.frames.size();
    }
    expected += (found->second + live.frames.size() - place) % live.frames.size();
  }
  return out;
}

// The program's log lines of the live audio's road (the device plugin, the notify task, the
// session and the simulated recorder), for a failure's message.
inline std::string live_road_log(const std::string& stderr_text) {
  std::string out;
  std::istringstream lines(stderr_text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Quorvelle") != std::string::npos ||
        line.find("online_session") != std::string::npos ||
        line.find("notify_task") != std::string::npos ||
        line.find("sim recorder") != std::string::npos)
      out += line.substr(0, 300) + "\n";
  }
  return out;
}

// What the recorder streamed for each of its recordings, in order: its log line per recording.
struct Streamed {
  std::size_t frames = 0;
  std::size_t first = 0;
};
inline std::vector<Streamed> streamed_recordings(const std::string& stderr_text) {
  static const std::regex line(
      R"(sim recorder: live audio stopped after (\d+) frame\(s\) from frame (\d+))");
  std::vector<Streamed> out;
  for (auto it = std::sregex_iterator(stderr_text.begin(), stderr_text.end(), line);
       it != std::sregex_iterator(); ++it) {
    out.push_back({std::stoul((*it)[1]), std::stoul((*it)[2])});
  }
  return out;
}

inline std::string describe(const Alignment& a) {
  return std::to_string(a.frames) + " frames from frame " + std::to_string(a.first) + ", " +
         std::to_string(a.lost) + " lost, " + std::to_string(a.foreign) + " foreign bytes";
}

}  // namespace tavio::testing::live_audio
