// Recording decryption on real recorder recordings (ffmpeg MP3s encrypted as the recorder
// does), and the audio rule that decides what counts as audio.

#include "app/quorvelle/decryptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "app/quorvelle/audio_header.h"
#include "app/quorvelle/mp3_frames.h"
#include "plugins/quorvelle/protocol/aes128_ecb.h"
#include "testing/log_capture.h"
#include "testing/recorder/recorder_audio.h"
#include "testing/temp_dir.h"

namespace tavio::app::quorvelle {
namespace {

namespace protocol = tavio::quorvelle::protocol;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kTarget = "app::quorvelle::decryptor";
constexpr std::string_view kBindingCode = "Qv7Binding2Code9";
constexpr std::string_view kFallbackCode = "FallBackCode4321";

RecordingKey key_of(std::string_view code) {
  RecordingKey key{};
  std::copy(code.begin(), code.end(), key.begin());
  return key;
}

// Encryption without padding, for plaintexts whose length is already a multiple of 16.
Bytes encrypt_raw(Bytes plain, std::string_view code) {
  protocol::Aes128Ecb(key_of(code), protocol::Aes128Ecb::Direction::encrypt)
      .run(plain.data(), plain.size(), plain.data());
  return plain;
}

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz frames (FF FB 90 64: 417 bytes each), zero-filled.
Bytes mpeg1_frames(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    Bytes frame(417, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x64;
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

const Bytes& recording() {
  static const Bytes mp3 = [] {
    auto made = testing::recorder::make_mp3(3.0, 440);
    EXPECT_TRUE(made.has_value()) << made.error();
    return made.value_or(Bytes{});
  }();
  return mp3;
}

// The recording's leading bytes, then bytes that differ from place to place, `length` in all.
Bytes audio_of(std::size_t length) {
  Bytes out(recording().begin(), recording().begin() + static_cast<std::ptrdiff_t>(
                                                           std::min(length, recording().size())));
  std::mt19937 noise(static_cast<std::uint32_t>(length));
  while (out.size() < length) out.push_back(static_cast<std::uint8_t>(noise()));
  return out;
}

// Where `got` first differs from `want` (the shorter one's length when one is the other's start).
std::optional<std::size_t> first_difference(const Bytes& got, const Bytes& want) {
  auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (g == got.end() && w == want.end()) return std::nullopt;
  return static_cast<std::size_t>(g - got.begin());
}

Bytes joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

class DecryptorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(recording().size(), kAudioProbeBytes); }

  std::filesystem::path source(const Bytes& bytes) {
    auto path = dir_ / "cache" / "in.mp3";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::filesystem::path output() const { return dir_ / "temp" / "out.mp3"; }
  // The names in the output's folder.
  std::set<std::string> temp_files() const {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(output().parent_path())) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }
  Bytes read_output() const {
    std::ifstream in(output(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::expected<std::filesystem::path, BulkSyncError> run(
      const Bytes& bytes, std::optional<std::string_view> key_code,
      std::optional<std::string> device_filename = std::nullopt) {
    std::optional<RecordingKey> key;
    if (key_code) key = key_of(*key_code);
    return decrypt_recording(source(bytes), output(), key, device_filename, key_of(kFallbackCode));
  }
  std::vector<std::string> lines() const { return logs_.messages_for(kTarget); }
  std::size_t count_lines(std::string_view needle) const {
    std::size_t n = 0;
    for (const auto& line : lines()) n += line.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }

  testing::TempDir dir_;
  testing::LogCapture logs_;
};

TEST_F(DecryptorTest, KeysFoundInTheirOrderAndOutputsExact) {
  struct Case {
    std::string_view name;
    std::string_view encrypted_with;
    std::optional<std::string_view> caller_key;
    std::vector<std::string> tried;  // labels of the "Trying" lines, in order
  };
  const std::vector<Case> cases{
      {"binding key", kBindingCode, kBindingCode, {"binding-code derived"}},
      {"fall-back found second",
       kFallbackCode,
       kBindingCode,
       {"binding-code derived", "FIXED_AES_KEY (legacy fallback)"}},
      {"caller key equal to the fall-back", kFallbackCode, kFallbackCode, {"binding-code derived"}},
      {"no caller key", kFallbackCode, std::nullopt, {"FIXED_AES_KEY"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    auto cipher = testing::recorder::encrypt_recording(recording(), c.encrypted_with);
    auto done = run(cipher, c.caller_key, "encrypted_20250314093005.mp3");
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(*done, output());
    EXPECT_EQ(read_output(), recording());
    std::vector<std::string> tried;
    for (const auto& line : lines()) {
      if (line.starts_with("[decryptor] Trying ")) {
        tried.push_back(line.substr(19, line.find(" on ") - 19));
      }
    }
    EXPECT_EQ(tried, c.tried);
    const std::string found = c.tried.back();
    auto at = [&](const std::string& text) {
      auto all = lines();
      return std::find(all.begin(), all.end(), text) - all.begin();
    };
    const auto correct =
        at("[decryptor] " + found + " produced valid audio header — key is correct");
    const auto unpadded = at("[decryptor] " + found + " — PKCS7 unpadding OK");
    EXPECT_LT(correct, unpadded);
    EXPECT_LT(unpadded, static_cast<std::ptrdiff_t>(lines().size()));
    EXPECT_EQ(temp_files(), std::set<std::string>{"out.mp3"});
    EXPECT_EQ(logs_.first_mention(kBindingCode), std::nullopt);
    EXPECT_EQ(logs_.first_mention(kFallbackCode), std::nullopt);
  }
}

// Beside the output waits the decrypted copy of a recording named like a working file
// ("out.mp3.partial"): writing the output leaves it as it was.
TEST_F(DecryptorTest, AnotherRecordingsCopyBesideTheOutputIsLeftAlone) {
  const auto beside = output().parent_path() / "out.mp3.partial";
  std::filesystem::create_directories(beside.parent_path());
  std::ofstream(beside, std::ios::binary) << "another recording";
  auto done = run(testing::recorder::encrypt_recording(recording(), kBindingCode), kBindingCode);
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_EQ(read_output(), recording());
  EXPECT_EQ(temp_files(), (std::set<std::string>{"out.mp3", "out.mp3.partial"}));
  std::ifstream in(beside, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "another recording");
}

TEST_F(DecryptorTest, PlainAndNamedFiles) {
  const Bytes plain_frames = mpeg1_frames(3);
  const Bytes cipher = testing::recorder::encrypt_recording(recording(), kBindingCode);

  // Plain MPEG frames, no prefix: copied, no key tried.
  auto plain = run(plain_frames, kBindingCode);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(read_output(), plain_frames);
  EXPECT_EQ(count_lines("Trying"), 0u);
  EXPECT_EQ(count_lines("has a known audio header — detected as UNENCRYPTED, copying as-is"), 1u);
  for (const auto& record : logs_.records()) {
    if (record.level >= log::Level::info) {
      EXPECT_EQ(record.message.find(dir_.path().string()), std::string::npos) << record.message;
    }
  }

  // The same bytes named "encrypted_": decrypted, and no key gives audio.
  logs_.clear();
  auto named = run(plain_frames, kBindingCode, "encrypted_20250314093005.mp3");
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error().kind(), BulkSyncError::Kind::decryption_failed);
  EXPECT_EQ(named.error().text(),
            "File " + source(plain_frames).string() +
                " (1251 bytes) has no recognized audio header and all decryption keys failed — "
                "file may be corrupted or encrypted with an unknown key");
  EXPECT_EQ(count_lines("Trying"), 2u);

  // "decrypted_" with ID3: copied, no key tried.
  logs_.clear();
  auto id3 = run(recording(), kBindingCode, "decrypted_20250314093005.mp3");
  ASSERT_TRUE(id3.has_value());
  EXPECT_EQ(read_output(), recording());
  EXPECT_EQ(count_lines("[decryptor] Filename <redacted>.mp3 has decrypted_ prefix "
                        "— copying as-is (no decryption)"),
            1u);
  EXPECT_EQ(count_lines("Trying"), 0u);

  // "decrypted_" over ciphertext: refused, no key tried.
  logs_.clear();
  auto mislabelled = run(cipher, kBindingCode, "decrypted_20250314093005");
  ASSERT_FALSE(mislabelled.has_value());
  EXPECT_EQ(mislabelled.error().display(),
            "Decryption failed: File decrypted_20250314093005 has decrypted_ prefix but no valid "
            "MP3 header — firmware may have mislabelled an encrypted file");
  EXPECT_EQ(count_lines("Trying"), 0u);
}

TEST_F(DecryptorTest, ShortAndUnalignedFiles) {
  // 40 bytes that are no audio: cut to two blocks, then no key fits.
  Bytes forty(40, 0x41);
  auto cut = run(forty, kBindingCode);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(count_lines("[decryptor] File <redacted>.mp3 is not block-aligned (40 bytes, "
                        "remainder 8). Truncating to 32 bytes (2 complete blocks) — iOS compat."),
            1u);
  EXPECT_EQ(count_lines("(32 bytes)"), 2u) << "both keys see the cut data";
  EXPECT_NE(cut.error().text().find("(40 bytes) has no recognized audio header"),
            std::string::npos);

  auto ten = run(Bytes(10, 0x41), kBindingCode);
  ASSERT_FALSE(ten.has_value());
  EXPECT_EQ(ten.error().text(), "File " + source(Bytes(10, 0x41)).string() +
                                    " (10 bytes) is smaller than one AES block");

  auto empty = run(Bytes{}, kBindingCode);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(),
            "File " + source(Bytes{}).string() + " is empty — nothing to process");

  auto missing = decrypt_recording(dir_ / "nope.mp3", output(), key_of(kBindingCode), std::nullopt,
                                   key_of(kFallbackCode));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(),
            "Encrypted file not found: File not found: " + (dir_ / "nope.mp3").string());
}

TEST_F(DecryptorTest, TruncatedPaddingTable) {
  // Whole blocks of the recording, ending in a byte that is no padding value.
  Bytes aligned(recording().begin(), recording().begin() + recording().size() / 16 * 16);
  aligned.back() = 0x55;
  Bytes padded = testing::recorder::encrypt_recording(recording(), kBindingCode);
  Bytes junk_block = encrypt_raw(Bytes(16, 0x00), kBindingCode);
  Bytes padded_then_junk = padded;
  padded_then_junk.insert(padded_then_junk.end(), junk_block.begin(), junk_block.end());

  struct Case {
    std::string_view name;
    Bytes cipher;
    Bytes expected;
    std::vector<std::string> after_key;  // the padding step's lines
  };
  const std::vector<Case> cases{
      {"padding in the block before the last",
       padded_then_junk,
       recording(),
       {"[decryptor] binding-code derived — PKCS7 removal failed, trying without last block (file "
        "may be truncated)",
        "[decryptor] binding-code derived — successfully unpadded without last block (truncated "
        "file)"}},
      {"no padding anywhere",
       encrypt_raw(aligned, kBindingCode),
       aligned,
       {"[decryptor] binding-code derived — PKCS7 removal failed, trying without last block (file "
        "may be truncated)",
        "[decryptor] binding-code derived — returning decrypted data as-is (no valid PKCS7 padding "
        "found)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    auto done = run(c.cipher, kBindingCode);
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(read_output(), c.expected);
    auto all = lines();
    auto it = std::find(all.begin(), all.end(),
                        "[decryptor] binding-code derived produced valid audio header — key is "
                        "correct");
    ASSERT_NE(it, all.end());
    EXPECT_EQ(std::vector<std::string>(it + 1, all.end()), c.after_key);
  }
}

TEST_F(DecryptorTest, AValidPaddingWithoutAudioIsRejected) {
  Bytes not_audio(48, 0x00);
  std::fill(not_audio.end() - 16, not_audio.end(), 0x10);
  auto done = run(encrypt_raw(not_audio, kBindingCode), kBindingCode);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(count_lines("[decryptor] binding-code derived PKCS7 passed but no audio header — "
                        "rejecting (potential wrong-key false positive)"),
            1u);
  EXPECT_EQ(count_lines("[decryptor] FIXED_AES_KEY (legacy fallback) PKCS7 passed"), 0u);
  EXPECT_FALSE(std::filesystem::exists(output()));
}

TEST_F(DecryptorTest, FilesAroundTheBufferSizeGiveTheWholeFileResult) {
  constexpr std::size_t kBuffer = kDecryptBufferBytes;
  Bytes unpadded = audio_of(2 * kBuffer + 48);
  unpadded.back() = 0x55;
  unpadded[unpadded.size() - 17] = 0x55;
  const Bytes junk_block = encrypt_raw(Bytes(16, 0x00), kBindingCode);
  using testing::recorder::encrypt_recording;

  struct Case {
    std::string_view name;
    Bytes source;
    std::optional<std::string> device_filename;
    Bytes expected;
  };
  const std::vector<Case> cases{
      {"exactly one buffer, one padding byte",
       encrypt_recording(audio_of(kBuffer - 1), kBindingCode), "encrypted_20250314093005.mp3",
       audio_of(kBuffer - 1)},
      {"exactly one buffer ending in a whole padding block",
       encrypt_recording(audio_of(kBuffer - 16), kBindingCode), std::nullopt,
       audio_of(kBuffer - 16)},
      {"only the padding block past the buffer", encrypt_recording(audio_of(kBuffer), kBindingCode),
       std::nullopt, audio_of(kBuffer)},
      {"many buffers, cut inside a block",
       joined(encrypt_recording(audio_of(3 * kBuffer + kBuffer / 2 + 100), kBindingCode),
              Bytes(7, 0x41)),
       std::nullopt, audio_of(3 * kBuffer + kBuffer / 2 + 100)},
      {"padding at the buffer's end, a cut-off block after it",
       joined(encrypt_recording(audio_of(kBuffer - 1), kBindingCode), junk_block), std::nullopt,
       audio_of(kBuffer - 1)},
      {"no padding over many buffers", encrypt_raw(unpadded, kBindingCode), std::nullopt, unpadded},
      {"the fall-back key over many buffers",
       encrypt_recording(audio_of(2 * kBuffer + 5), kFallbackCode), std::nullopt,
       audio_of(2 * kBuffer + 5)},
      {"a plain file one byte past the buffer", audio_of(kBuffer + 1), std::nullopt,
       audio_of(kBuffer + 1)},
      {"a decrypted_ file of exactly two buffers", audio_of(2 * kBuffer),
       "decrypted_20250314093005.mp3", audio_of(2 * kBuffer)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = run(c.source, kBindingCode, c.device_filename);
    ASSERT_TRUE(done.has_value()) << done.error().display();
    const Bytes got = read_output();
    EXPECT_EQ(got.size(), c.expected.size());
    EXPECT_EQ(first_difference(got, c.expected), std::nullopt);
    EXPECT_EQ(temp_files(), std::set<std::string>{"out.mp3"});
  }
}

// A key under which the recording's ciphertext begins with one frame header the walker accepts
// (about one key in 3,600).
std::optional<std::string> key_with_frame_header_at_start() {
  for (int i = 0; i < 200000; ++i) {
    auto code = fmt::format("HeaderKey{:07d}", i);
    auto block = encrypt_raw(Bytes(recording().begin(), recording().begin() + 16), code);
    if (mpeg_frame_length(block)) return code;
  }
  return std::nullopt;
}

TEST_F(DecryptorTest, CiphertextStartingWithOneFrameHeaderIsDecrypted) {
  auto code = key_with_frame_header_at_start();
  ASSERT_TRUE(code);
  auto cipher = testing::recorder::encrypt_recording(recording(), *code);
  ASSERT_TRUE(mpeg_frame_length(cipher).has_value());
  auto done = run(cipher, *code);
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_EQ(read_output(), recording());
  EXPECT_EQ(count_lines("detected as UNENCRYPTED"), 0u);
}

TEST(AudioHeaderTest, TheRule) {
  Bytes one = mpeg1_frames(1);
  Bytes two = mpeg1_frames(2);
  Bytes one_then_junk = one;
  one_then_junk.insert(one_then_junk.end(), 16, 0x00);
  Bytes second_cut = two;
  second_cut.resize(417 + 3);
  Bytes free_format = two;
  free_format[2] = 0x04;  // bit rate index 0
  Bytes reserved_version = two;
  reserved_version[1] = 0xEB;
  const std::vector<std::tuple<std::string, Bytes, bool>> cases{
      {"ID3 letters", {'I', 'D', '3'}, true},
      {"two letters", {'I', 'D'}, false},
      {"empty", {}, false},
      {"exactly one frame", one, true},
      {"two frames", two, true},
      {"one header, then no header", one_then_junk, false},
      {"less than one frame", Bytes(one.begin(), one.begin() + 100), false},
      {"second header cut short", second_cut, false},
      {"free-format frame", free_format, false},
      {"reserved version", reserved_version, false},
  };
  for (const auto& [name, bytes, audio] : cases) EXPECT_EQ(has_audio_header(bytes), audio) << name;
}

}  // namespace
}  // namespace tavio::app::quorvelle
