/*
 * Checks the emulated recorder by sending it command texts and comparing the replies, and checks
 * how its description files are loaded. The device tests go through on_write(), mostly by way of a
 * helper that turns replies into readable lines; several of them depend on what earlier commands
 * left behind in the same device. The description tests write JSON into a temporary folder and
 * look at the loaded values or the exact error. The last test forks a process and follows ffmpeg
 * through /proc, so it needs Linux and an ffmpeg program.
 */
#include "testing/recorder/recorder_device.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "base/siphash.h"
#include "plugins/quorvelle/protocol/recording_key.h"
#include "testing/eventually.h"
#include "testing/recorder/recorder_audio.h"
#include "testing/temp_dir.h"

namespace tavio::testing::recorder {
namespace {

// Command replies appear as their text and the other channels as a byte count, such as "<10
// bytes>". An end-of-link reply would therefore show as "<0 bytes>". The command may hold binary
// data, as its length is passed along.
std::vector<std::string> texts(RecorderDevice& device, std::string_view command) {
  std::vector<std::string> out;
  for (const auto& reply :
       device.on_write({reinterpret_cast<const std::uint8_t*>(command.data()), command.size()})) {
    out.push_back(reply.channel == Outgoing::Channel::command
                      ? std::string(reply.as_text())
                      : "<" + std::to_string(reply.bytes.size()) + " bytes>");
  }
  return out;
}

using Lines = std::vector<std::string>;

// One device runs through the whole table, so a row's reply depends on the rows above it: the
// second delete of the same file fails because the first one worked.
TEST(RecorderDevice, AnswersTheStatusCommands) {
  RecorderDescription description;
  description.binding_code = "1234567890123456";
  // The files differ in size (10 and 20 bytes), so a reply about the wrong one shows in its
  // number.
  description.files.push_back({"20240105", "REC0001.mp3", Bytes(10, 1)});
  description.files.push_back({"20240106", "REC0002.mp3", Bytes(20, 2)});
  RecorderDevice device(description);
  struct Case {
    std::string_view command;
    Lines replies;
  };
  // Firmware version, battery level and storage figures are not set above, so these rows also pin
  // the description's defaults. The recording made by "APP&STA" and "APP&STO" is not kept by
  // default, which is why the directory list below still has two entries.
  const Case cases[] = {
      {"APP&SK&1234567890123456", {"MCU&SK&OK"}},
      {"APP&T&20240105093000", {}},
      {"APP&FW", {"MCU&FW&2.1.0"}},
      {"APP&FNAME", {"MCU&FNAME&"}},
      {"APP&STE", {"MCU&STE&0"}},
      {"APP&BAT", {"MCU&BAT&87"}},
      {"APP&GET&USB", {"MCU&USB&0"}},
      {"APP&SPACE", {"MCU&SPA&1200&30000"}},
      {"APP&STA", {"MCU&STA&REC0001.mp3"}},
      {"APP&STE", {"MCU&STE&1"}},
      {"APP&FNAME", {"MCU&FNAME&REC0001.mp3&0"}},
      {"APP&PAU", {"MCU&PAU"}},
      {"APP&RESU", {"MCU&RESU"}},
      {"APP&STO", {"MCU&STO"}},
      {"APP&USB&1", {"MCU&USB&1"}},
      {"APP&GET&USB", {"MCU&USB&1"}},
      {"APP&LIST_DIRS", {"MCU&DIRS&20240105", "MCU&DIRS&20240106", "MCU&DIRS_SUM&2"}},
      {"APP&LIST&20240106", {"MCU&LIST&001", "MCU&F&20240106&REC0002.mp3&20"}},
      {"APP&U&20240105&REC0001.mp3", {"MCU&U&10", "<10 bytes>", "MCU&OFF"}},
      {"APP&D&20240105&REC0001.mp3", {"MCU&D"}},
      {"APP&D&20240105&REC0001.mp3", {"MCU&D&ERR"}},
      {"APP&UPDATA", {}},
      {"APP&WIFIS", {"MCU&WIFIS&0"}},
      {"APP&OTA&20", {"MCU&OTA"}},
      {"APP&OT&OVER", {"MCU&OT&ERR"}},  // 0 of 20 bytes came
      {"APP&NOPE", {}},
      {"APP&SK&0000000000000000", {"MCU&SK&ERR"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(device, c.command), c.replies) << c.command;
  EXPECT_EQ(device.clock(), "20240105093000");
  // The first row bound the device, and the wrong code in the last row took that away again.
  EXPECT_FALSE(device.bound());
}

// A request made while the hotspot is up is a Wi-Fi one; one made before it (a Bluetooth LE
// transfer under way) is still sent over the data socket by the switch.
TEST(RecorderDevice, ServesRequestsOverTheDataSocketWhileTheHotspotIsUp) {
  RecorderDescription description;
  description.files.push_back({"20240105", "REC0001.mp3", Bytes(10, 1)});
  description.files.push_back({"20240106", "REC0002.mp3", Bytes(20, 2)});
  RecorderDevice device(description);
  // Looks at channels instead of texts, because a data-socket reply carries an end marker and its
  // size would not be the file's.
  auto channels = [&](std::string_view command) {
    std::vector<Outgoing::Channel> out;
    for (const auto& reply :
         device.on_write({reinterpret_cast<const std::uint8_t*>(command.data()), command.size()})) {
      out.push_back(reply.channel);
    }
    return out;
  };
  using C = Outgoing::Channel;

  // With no hotspot the file comes at once, but the request is also remembered for the switch
  // further down.
  EXPECT_EQ(texts(device, "APP&U&20240105&REC0001.mp3"),
            (Lines{"MCU&U&10", "<10 bytes>", "MCU&OFF"}));
  EXPECT_EQ(texts(device, "APP&WIFIO"), (Lines{"MCU&WIFIO"}));
  // The reply holds the described network name and password, so the test counts it and does not
  // spell it out. The command matters for its effect: it brings the hotspot up.
  EXPECT_EQ(texts(device, "APP&WIFI").size(), 1u);
  // The Bluetooth LE request made before is what the switch sends.
  EXPECT_EQ(channels("APP&U&WIFI"), (std::vector<C>{C::command, C::wifi_data}));
  EXPECT_EQ(channels("APP&U&WIFI"), (std::vector<C>{C::command}));  // nothing left to send

  EXPECT_EQ(texts(device, "APP&WIFIC"), (Lines{"MCU&WIFIC"}));
  EXPECT_EQ(texts(device, "APP&WIFI").size(), 1u);  // a fresh hotspot, no switch yet
  // No switch has been sent since the close, so the answer with the length alone comes from the
  // hotspot being up.
  EXPECT_EQ(texts(device, "APP&U&20240106&REC0002.mp3"), (Lines{"MCU&U&LEN&20"}));
  EXPECT_EQ(channels("APP&U&WIFI"), (std::vector<C>{C::command, C::wifi_data}));

  // Once the hotspot is closed, a request is served over Bluetooth LE again.
  EXPECT_EQ(texts(device, "APP&WIFIC"), (Lines{"MCU&WIFIC"}));
  // The switch above had turned Wi-Fi mode on; getting the bytes here shows that closing the
  // hotspot ends that mode too.
  EXPECT_EQ(texts(device, "APP&U&20240106&REC0002.mp3"),
            (Lines{"MCU&U&20", "<20 bytes>", "MCU&OFF"}));
}

// Runs the same steps for both ways of keeping a recording: set the clock, start, stop, list,
// delete.
TEST(RecorderDevice, KeepsALiveRecordingAsAFileOrAChunkedSessionWhenAsked) {
  struct Case {
    std::string kept_as;
    Lines started;
    std::string_view list;
    Lines listed;
    std::string_view remove;
    Lines removed;
  };
  // Directory and date have dashes although the clock text has none. The session's id is the
  // announced name without "sess_" and ".mp3". The 4 in both listings is the size of live_audio
  // set below.
  const Case cases[] = {
      {kLiveAsFiles,
       {"MCU&STA&20250314_101500.mp3"},
       "APP&LIST&2025-03-14",
       {"MCU&LIST&001", "MCU&F&2025-03-14&20250314_101500.mp3&4"},
       "APP&D&2025-03-14&20250314_101500.mp3",
       {"MCU&D"}},
      {kLiveAsSessions,
       {"MCU&STA&sess_20250314_101500.mp3"},
       "APP&LIST_SESS&2025-03-14",
       {"MCU&SESS&2025-03-14&20250314_101500", "MCU&SESS_SUM&2025-03-14&1&4"},
       "APP&D_SESS&2025-03-14&20250314_101500",
       {"MCU&D_SESS&OK&2025-03-14&20250314_101500"}},
  };
  // A new device for each case starts the recording count afresh, so the first name carries the
  // clock's own time.
  for (const auto& c : cases) {
    RecorderDescription description;
    description.live_recordings = c.kept_as;
    description.live_audio = Bytes(4, 7);
    RecorderDevice device(description);
    EXPECT_EQ(texts(device, "APP&T&20250314101500"), Lines{});
    EXPECT_EQ(texts(device, "APP&STA"), c.started) << c.kept_as;
    EXPECT_EQ(texts(device, "APP&STO"), Lines{"MCU&STO"});
    EXPECT_EQ(texts(device, c.list), c.listed) << c.kept_as;
    // The kept recording can be deleted under the names the listing gave, so the two commands
    // agree on them.
    EXPECT_EQ(texts(device, c.remove), c.removed) << c.kept_as;
    // The second recording of the same clock gets a name of its own.
    EXPECT_NE(texts(device, "APP&STA"), c.started) << c.kept_as;
  }
}

// 32 frames of 20 bytes make up the announced 640 and cross the acknowledgement step exactly
// twice.
TEST(RecorderDevice, CountsFirmwareFramesAndAcknowledgesEverySixteenth) {
  RecorderDevice device({});
  EXPECT_EQ(texts(device, "APP&OTA&640"), Lines{"MCU&OTA"});
  Lines acks;
  for (int i = 0; i < 32; ++i) {
    // The length is given explicitly because the first frame is twenty zero bytes, which must
    // count like any others.
    const std::string frame(20, static_cast<char>(i));
    for (auto& line : texts(device, frame)) acks.push_back(line);
  }
  EXPECT_EQ(acks, (Lines{"MCU&OTA&16", "MCU&OTA&32"}));
  // The default description asks for no particular image, so the right number of bytes is enough.
  EXPECT_EQ(texts(device, "APP&OT&OVER"), Lines{"MCU&OT&OVER"});
  // Read after the end command on purpose: the count stays until the next announcement.
  EXPECT_EQ(device.firmware_bytes_received(), 640u);
}

// If the second announcement were taken as a frame, or the first 20 bytes still counted, the total
// would not be 40 and the end command would be refused.
TEST(RecorderDevice, ANewFirmwareAnnouncementStartsTheTransferOver) {
  RecorderDevice device({});
  EXPECT_EQ(texts(device, "APP&OTA&40"), Lines{"MCU&OTA"});
  // Twenty of the forty bytes, so the transfer is still open when the next announcement arrives.
  EXPECT_EQ(texts(device, std::string(20, 'a')), Lines{});
  // Abandoned half-way; the next attempt announces itself again.
  EXPECT_EQ(texts(device, "APP&OTA&40"), Lines{"MCU&OTA"});
  EXPECT_EQ(texts(device, std::string(20, 'b')), Lines{});
  EXPECT_EQ(texts(device, std::string(20, 'c')), Lines{});
  EXPECT_EQ(texts(device, "APP&OT&OVER"), Lines{"MCU&OT&OVER"});
  EXPECT_EQ(device.firmware_bytes_received(), 40u);
}

TEST(RecorderDevice, AcceptsOnlyTheWholeDescribedFirmwareImage) {
  Bytes image(500);
  // The cast keeps the low eight bits, so byte 9 is 279 - 256 = 23. Neighbouring bytes differ,
  // unlike in an image filled with one value.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31);
  char hash[17];
  // Has to follow the format used by the device, sixteen lower-case digits with leading zeros,
  // because the device compares the two as text.
  std::snprintf(
      hash, sizeof hash, "%016llx",
      static_cast<unsigned long long>(siphash13_64(0, 0, std::span<const std::uint8_t>(image))));
  Bytes altered = image;
  // One flipped bit leaves the size as it was, so the hash is the one check that can tell this
  // image apart.
  altered[300] ^= 0x01;
  RecorderDescription described;
  described.firmware_image_size = image.size();
  described.firmware_image_hash = hash;
  struct Case {
    std::string name;
    RecorderDescription description;
    Bytes sent;
    std::optional<std::uint64_t> reject_after;
    Lines frame_replies;
    std::string verdict;
  };
  // The altered image passes without a described one and fails with it. The last case sends all
  // 500 bytes and is still refused at the end: a rejection in the middle holds for the rest of the
  // transfer.
  const std::vector<Case> cases = {
      {"any whole image", {}, altered, std::nullopt, {}, "MCU&OT&OVER"},
      {"truncated", {}, Bytes(image.begin(), image.begin() + 400), std::nullopt, {}, "MCU&OT&ERR"},
      {"the described image", described, image, std::nullopt, {}, "MCU&OT&OVER"},
      {"another image of that size", described, altered, std::nullopt, {}, "MCU&OT&ERR"},
      {"rejected mid-way", {}, image, 2, {"MCU&OT&ERR"}, "MCU&OT&ERR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderDevice device(c.description);
    if (c.reject_after) device.reject_firmware_after(*c.reject_after);
    EXPECT_EQ(texts(device, "APP&OTA&500"), Lines{"MCU&OTA"});
    Lines replies;
    // 500 bytes make frames of 244, 244 and 12, and the truncated 400 make 244 and 156. That is
    // far from sixteen frames, so no acknowledgement mixes into the replies, and a rejection after
    // two frames falls inside the transfer.
    for (std::size_t at = 0; at < c.sent.size(); at += 244) {
      const std::string frame(
          c.sent.begin() + static_cast<std::ptrdiff_t>(at),
          c.sent.begin() + static_cast<std::ptrdiff_t>(std::min(at + 244, c.sent.size())));
      for (auto& line : texts(device, frame)) replies.push_back(line);
    }
    // For the rejected case the error comes exactly once here, though a third frame follows the
    // second.
    EXPECT_EQ(replies, c.frame_replies);
    EXPECT_EQ(texts(device, "APP&OT&OVER"), Lines{c.verdict});
  }
}

TEST(RecorderDevice, UsesTheBuiltInFallbackCodeWhenDescribedWithout) {
  RecorderDevice device({});
  EXPECT_EQ(device.binding_code(),
            quorvelle::protocol::RecordingKeySettings::builtin().fallback_code);
  // Checking the getter alone would not show that the bind command compares against the same code.
  EXPECT_EQ(texts(device, "APP&SK&" + device.binding_code()), Lines{"MCU&SK&OK"});
}

// Values given in the file must arrive, values left out must take their defaults, and a file that
// cannot be taken as it stands must be refused.
TEST(RecorderDescription, LoadsAFileAndRefusesUnknownKeys) {
  TempDir dir;
  const auto good = dir.write_file("good.json", R"({"id": "AA:BB:CC:DD:EE:FF", "battery": 40,
      "sessions": [{"date": "2024-01-05", "id": "20240105_093000", "chunks": 2,
                    "seconds_per_chunk": 0.3}],
      "files": [{"directory": "20240105", "name": "REC0001.mp3", "seconds": 0.3, "encrypted": false}],
      "self_record_after_ms": 1500})");
  const auto loaded = load_recorder_description(good);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->id, "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(loaded->battery, 40);
  EXPECT_EQ(loaded->self_record_after_ms, 1500u);
  // Not in the file above, so this is the default, next to the neighbouring key that was given.
  EXPECT_EQ(loaded->self_record_ms, 0u);
  ASSERT_EQ(loaded->sessions.size(), 1u);
  ASSERT_EQ(loaded->sessions[0].chunks.size(), 2u);
  // Index 1 carries the number 000001, so the number follows the index here, while a kept live
  // recording gives that number to its single chunk at index 0.
  EXPECT_EQ(loaded->sessions[0].chunks[1].file, "000001.mp3.enc");
  // A chunk stored with the .enc ending has to be a whole number of 16-byte blocks long.
  EXPECT_EQ(loaded->sessions[0].chunks[1].stored.size() % 16, 0u);
  ASSERT_EQ(loaded->files.size(), 1u);
  EXPECT_EQ(std::string(loaded->files[0].stored.begin(), loaded->files[0].stored.begin() + 3),
            "ID3");  // stored plain: the MP3's tag first

  const auto unknown = dir.write_file("unknown.json", R"({"id": "x", "binding": "1"})");
  // The message names the key, so a misspelt setting is reported and not silently ignored.
  EXPECT_EQ(load_recorder_description(unknown).error(), "recorder: unknown key \"binding\"");
  // Many JSON readers quietly keep one of two equal keys; here the file has to be refused.
  const auto duplicate = dir.write_file("dup.json", R"({"id": "x", "id": "y"})");
  EXPECT_FALSE(load_recorder_description(duplicate));
  EXPECT_FALSE(load_recorder_description(dir.path() / "missing.json"));
}

// Values no recorder holds are refused by name before any audio is made: a length ffmpeg's tone
// cannot have (0 and 1e-400 would never end, 1e300 overflows the time limit's arithmetic) and
// integers outside their field (which the JSON library would wrap or truncate).
TEST(RecorderDescription, RefusesValuesNoRecorderHoldsNamingTheKey) {
  TempDir dir;
  // Both fragments stop inside an open object. Each case adds the value under test and closes the
  // brackets, and the loop puts the outer braces around the result.
  const std::string file = R"("files": [{"directory": "20240105", "name": "REC0001.mp3", )";
  const std::string session = R"("sessions": [{"date": "2024-01-05", "id": "20240105_093000", )";
  struct Case {
    std::string body;
    std::string error;
  };
  // Two kinds of refusal are told apart. 4294967297 is 2^32 + 1 and would become 1 if cut to 32
  // bits, so it fails as "wrong type or range". -1 and 1000000 chunks are read as numbers and then
  // fail the stated limits. 300, 65536 and 4294967296 lie just past or beyond what 8, 16 and 32
  // bits hold.
  const Case cases[] = {
      {file + R"("seconds": 1e300}])", "files[0].seconds: must be 0.001 to 86400"},
      {file + R"("seconds": 0}])", "files[0].seconds: must be 0.001 to 86400"},
      {file + R"("seconds": 1e-400}])", "files[0].seconds: must be 0.001 to 86400"},
      {file + R"("seconds": 0.0000001}])", "files[0].seconds: must be 0.001 to 86400"},
      {file + R"("seconds": -1}])", "files[0].seconds: must be 0.001 to 86400"},
      {file + R"("seconds": 86400.5}])", "files[0].seconds: must be 0.001 to 86400"},
      {session + R"("chunks": -2147483649}])", "sessions[0].chunks: wrong type or range"},
      {session + R"("chunks": 4294967297}])", "sessions[0].chunks: wrong type or range"},
      {session + R"("chunks": -1}])", "sessions[0].chunks: must be 0 to 999999"},
      {session + R"("chunks": 1000000}])", "sessions[0].chunks: must be 0 to 999999"},
      {session + R"("chunks": 1.5}])", "sessions[0].chunks: wrong type or range"},
      {session + R"("chunks": 1, "seconds_per_chunk": 0}])",
       "sessions[0].seconds_per_chunk: must be 0.001 to 86400"},
      {R"("live_audio_seconds": 1e300)", "recorder.live_audio_seconds: must be 0.001 to 86400"},
      {R"("live_audio_seconds": 1e-7)", "recorder.live_audio_seconds: must be 0.001 to 86400"},
      {R"("battery": 300)", "recorder.battery: wrong type or range"},
      {R"("wifi_port": 65536)", "recorder.wifi_port: wrong type or range"},
      {R"("frame_interval_us": -1)", "recorder.frame_interval_us: wrong type or range"},
      {R"("commands": [{"prefix": "APP&B", "delay_ms": 4294967296}])",
       "commands[0].delay_ms: wrong type or range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The clock starts before the load, so a value that slipped through to a long ffmpeg run would
    // break the five-second limit as well.
    const auto started = std::chrono::steady_clock::now();
    const auto loaded = load_recorder_description(dir.write_file("bad.json", "{" + c.body + "}"));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  // The edges themselves are lengths a recording may have, and 0 live audio is none.
  const auto edges = dir.write_file("edges.json", "{" + file + R"("seconds": 0.001}],
      "live_audio_seconds": 0, "battery": 255, "wifi_port": 65535})");
  const auto loaded = load_recorder_description(edges);
  ASSERT_TRUE(loaded) << loaded.error();
  // The shortest allowed length must still produce a file with content.
  EXPECT_FALSE(loaded->files[0].stored.empty());
  EXPECT_TRUE(loaded->live_audio.empty());
  EXPECT_EQ(loaded->battery, 255);
  // Calls the audio maker directly: it refuses a zero length by itself and does not depend on the
  // loader's check.
  EXPECT_EQ(make_mp3(0, 440).error(), "a recording lasts 0.001 to 86400 s, not 0");
}

// Loading the same description twice stands for two processes that share one recordings folder,
// with the deletes made in between.
TEST(RecorderDescription, RecordingsInAFolderOutliveTheProcessThatDeletedSome) {
  TempDir dir;
  // The folder is named but not created here; loading the description has to make it and fill it.
  const auto folder = dir.path() / "recorder";
  const auto description = dir.write_file("rec.json", R"({"recordings_dir": ")" + folder.string() +
                                                          R"(", "sessions": [{"date": "2024-01-05",
      "id": "20240105_093000", "chunks": 2, "seconds_per_chunk": 0.3}],
      "files": [{"directory": "20240105", "name": "REC0001.mp3", "seconds": 0.3},
                {"directory": "20240105", "name": "REC0002.mp3", "seconds": 0.3}]})");
  auto first = load_recorder_description(description);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(std::filesystem::exists(folder / "RECORD/20240105/REC0002.mp3"));
  // On disk the session's folder has "sess_" in front of the id, while the commands use the id
  // alone.
  EXPECT_TRUE(
      std::filesystem::exists(folder / "RECORD/2024-01-05/sess_20240105_093000/000001.mp3.enc"));
  {
    // The device gets a copy of the description, so its deletes do not change first, and
    // first->files can still be compared at the end.
    RecorderDevice device(*first);
    EXPECT_EQ(texts(device, "APP&D&20240105&REC0001.mp3"), (Lines{"MCU&D"}));
    EXPECT_EQ(texts(device, "APP&D_SESS&2024-01-05&20240105_093000"),
              (Lines{"MCU&D_SESS&OK&2024-01-05&20240105_093000"}));
  }
  // The next process finds only what is left, byte for byte.
  const auto second = load_recorder_description(description);
  ASSERT_TRUE(second) << second.error();
  // The description still lists the session, so an empty list shows that the folder's contents win
  // over the file.
  EXPECT_TRUE(second->sessions.empty());
  ASSERT_EQ(second->files.size(), 1u);
  EXPECT_EQ(second->files[0].name, "REC0002.mp3");
  // REC0002.mp3 was at index 1 in the first load and moves to 0 once its neighbour is gone.
  EXPECT_EQ(second->files[0].stored, first->files[1].stored);
}

// The fields of a process's stat line that this test needs; state is a single letter, with Z for a
// zombie.
struct ProcessStat {
  std::string name;
  char state = 0;
  pid_t parent = 0;
};

// Nothing is returned when the line cannot be read, which is what happens once the process has
// gone.
std::optional<ProcessStat> stat_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto open = line.find('(');
  // The name stands in brackets and may itself contain spaces or brackets, hence the first opening
  // and the last closing one. "42 (a b) S 17" gives the name "a b", state S and parent 17.
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcessStat stat;
  stat.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  rest >> stat.state >> stat.parent;
  return stat;
}

// Finds a direct child by parent and name, and returns 0 for "not there", which is no process's
// entry in /proc.
pid_t ffmpeg_started_by(pid_t parent) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // /proc also holds entries such as "self" and "meminfo"; std::stoi() would throw on those.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = stat_of(std::stoi(name));
    // A process may end between the directory listing and the read, so stat can be empty here.
    if (stat && stat->parent == parent && stat->name == "ffmpeg") return std::stoi(name);
  }
  return 0;
}

// A program killed outright while ffmpeg makes it a day of audio cannot stop ffmpeg itself:
// ffmpeg must stop on its own instead of filling the disk.
TEST(RecorderAudio, FfmpegMakingAToneEndsWithTheProgramThatAsked) {
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  // The child leaves through _exit(), so it does not return into the test runner or run the exit
  // handlers it inherited.
  if (program == 0) {
    (void)make_mp3(kMaxRecordingSeconds, 440);
    ::_exit(0);
  }
  pid_t ffmpeg = 0;
  // The fork returns before ffmpeg exists, so the test polls for up to 20 seconds. The pid is kept
  // outside the lambda for the steps that follow.
  const bool started = eventually(
      [&] {
        ffmpeg = ffmpeg_started_by(program);
        return ffmpeg != 0;
      },
      std::chrono::seconds(20));
  // The killed program cannot remove its temporary folder: the test does, named by ffmpeg's
  // command line.
  std::ifstream cmdline("/proc/" + std::to_string(ffmpeg) + "/cmdline");
  // Read before the kill, because the entry disappears together with ffmpeg. The arguments are
  // separated by zero bytes, which reading by iterator keeps. If ffmpeg never started, the text is
  // just empty.
  const std::string args((std::istreambuf_iterator<char>(cmdline)),
                         std::istreambuf_iterator<char>());
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  // Asserted after the program has been killed and reaped, so that a failure here leaves no child
  // behind.
  ASSERT_TRUE(started) << "ffmpeg never started";
  // Once its parent is gone it is no one's to reap: a zombie has ended too.
  const auto ended = [&] {
    // The name is compared again because the system may give the pid to another process after
    // ffmpeg has ended.
    const auto stat = stat_of(ffmpeg);
    return !stat || stat->name != "ffmpeg" || stat->state == 'Z';
  };
  EXPECT_TRUE(eventually(ended, std::chrono::seconds(10)));
  // It leads a group of its own.
  if (!ended()) ::kill(-ffmpeg, SIGKILL);
  // The output argument has the form "[f=mp3]path|...", so the path runs from the end of the
  // 7-character option to the next bar.
  const auto from = args.find("[f=mp3]/tmp/tavio-recorder-");
  const auto to = args.find('|', from);
  // If the first search failed, the second one starts at npos and fails too, and nothing is
  // removed.
  if (from != std::string::npos && to != std::string::npos) {
    const std::filesystem::path file = args.substr(from + 7, to - from - 7);
    // Takes the error code so that a folder already gone or not removable does not throw and fail
    // the test.
    std::error_code ignored;
    std::filesystem::remove_all(file.parent_path(), ignored);
  }
}

}  // namespace
}  // namespace tavio::testing::recorder
