#pragma once
// Recordings as the recorder keeps them: real MP3 frames made with ffmpeg, encrypted with
// AES-128-ECB and PKCS#7 under the binding code.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::testing::recorder {

// The lengths a recording may have: ffmpeg's tone needs at least a few samples (a shorter one
// never ends), and no recording a recorder keeps lasts a day.
inline constexpr double kMinRecordingSeconds = 0.001;
inline constexpr double kMaxRecordingSeconds = 86400;

// A mono MP3 of a sine tone of kMinRecordingSeconds to kMaxRecordingSeconds; the failure text
// when the length is outside them or ffmpeg cannot make it. ffmpeg ends with this program,
// however it ends.
std::expected<std::vector<std::uint8_t>, std::string> make_mp3(double seconds, int frequency_hz);

// The code's 16 ASCII bytes are the key (as the product derives it).
std::vector<std::uint8_t> encrypt_recording(std::vector<std::uint8_t> plain,
                                            std::string_view binding_code);

}  // namespace tavio::testing::recorder
