#pragma once
// Recordings as the recorder keeps them: real MP3 frames made with ffmpeg, encrypted with
// AES-128-ECB and PKCS#7 under the binding code.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::testing::recorder {

// A mono MP3 of a sine tone; the failure text when ffmpeg cannot make it.
std::expected<std::vector<std::uint8_t>, std::string> make_mp3(double seconds, int frequency_hz);

// The code's 16 ASCII bytes are the key (as the product derives it).
std::vector<std::uint8_t> encrypt_recording(std::vector<std::uint8_t> plain,
                                            std::string_view binding_code);

}  // namespace tavio::testing::recorder
