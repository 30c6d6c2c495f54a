/*
 * Runs the file commands, read_audio_file and utf8_lossy against real files, links and a FIFO made
 * in a temporary folder. The Files fixture puts the data folder two levels below the temporary
 * root, so files and links beside it give the refusals something real to protect. Many errors are
 * compared by their exact text, so rewording one means changing it here too. Calls that report
 * nothing are judged by what is left on disk and by what LogCapture holds.
 */
#include "app/ipc/recording_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/utf8_lossy.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  // data is built from temp, and members are initialised in the order they are declared, so temp
  // has to stay above data. The callback captures this and reads data only when it is called.
  Files()
      : data(temp / "share/Tavio_data"), files([this] {
          fs::create_directories(data);
          return data;
        }) {
    fs::create_directories(data / "audio/s1");
    fs::create_directories(data / "tmp");
  }

  std::string in_data(std::string_view relative) const { return (data / relative).string(); }
  std::string outside(std::string_view relative) const { return (temp / relative).string(); }

  testing::TempDir temp;
  fs::path data;
  RecordingFiles files;
};

TEST_F(Files, ReadsOnlyFilesInsideTheDataFolder) {
  temp.write_file("share/Tavio_data/audio/s1/a.mp3", std::string("\x01\x02\x03", 3));
  temp.write_file("secret.txt", "private");
  fs::create_symlink(temp / "secret.txt", data / "audio/link.mp3");
  fs::create_symlink(temp.path(), data / "audio/escape");
  struct Case {
    std::string path;
    std::string want;  // "ok" or the failure
  };
  // Both dotted paths lead to share/secret.txt, where no file exists, yet the expected answer is
  // the refusal and not the missing-file error: the place is judged first. audio/link.mp3 and
  // audio/escape look fine as text and are caught only once links are followed. The data folder
  // itself counts as outside. The NUL case gives its length, 8, because a plain literal would end
  // at the NUL.
  for (const auto& c : std::vector<Case>{
           {in_data("audio/s1/a.mp3"), "ok"},
           {in_data("audio/s1/../s1/./a.mp3"), "ok"},
           {in_data("../secret.txt"), "the path is outside the data folder"},
           {in_data("audio/s1/../../../secret.txt"), "the path is outside the data folder"},
           {outside("secret.txt"), "the path is outside the data folder"},
           {in_data("audio/link.mp3"), "the path is outside the data folder"},
           {in_data("audio/escape/secret.txt"), "the path is outside the data folder"},
           {"audio/s1/a.mp3", "the path is not absolute"},
           {in_data("audio/s1/missing.mp3"), "No such file or directory"},
           {in_data("audio/s1"), "Is a directory (os error 21)"},
           {data.string(), "the path is outside the data folder"},
           {in_data("audio/.."), "the path has no file name"},
           {"/", "the path has no file name"},
           {std::string("/tmp/a\0b", 8), "the path holds a NUL"},
       }) {
    auto read = files.read(c.path);
    EXPECT_EQ(read ? std::string("ok") : read.error(), c.want) << c.path;
  }
  auto read = files.read(in_data("audio/s1/a.mp3"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->name, "a.mp3");
  EXPECT_EQ(read->size, 3u);
  EXPECT_EQ(read->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_GT(read->modified, 1'600'000'000u);
}

TEST_F(Files, RemovesOnlyFilesInsideTheDataFolderAndNeverFails) {
  auto victim = temp.write_file("victim.txt", "keep me");
  temp.write_file("share/Tavio_data/audio/s1/chunk.mp3", "x");
  temp.write_file("share/Tavio_data/tmp/target.wav", "x");
  fs::create_symlink(victim, data / "audio/link-out");
  fs::create_symlink(temp.path(), data / "audio/escape");
  testing::LogCapture logs;

  // The first three paths all reach the real victim.txt: directly, by climbing from
  // share/Tavio_data to the temporary root, and through the linked folder.
  files.remove(outside("victim.txt"));
  files.remove(in_data("../../victim.txt"));
  files.remove(in_data("audio/escape/victim.txt"));
  files.remove("victim.txt");
  files.remove(in_data("audio/s1"));                // a folder
  files.remove(in_data("audio/s1/not-there.mp3"));  // already gone
  files.remove(in_data("audio/no-folder/x.mp3"));
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_TRUE(fs::is_directory(data / "audio/s1"));

  files.remove(in_data("audio/s1/chunk.mp3"));
  EXPECT_FALSE(fs::exists(data / "audio/s1/chunk.mp3"));
  // A link inside the folder is removed itself; what it points to stays.
  files.remove(in_data("audio/link-out"));
  // symlink_status looks at the link itself. Plain exists() follows it, and would also answer
  // false for a link left behind whose target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / "audio/link-out")));
  EXPECT_TRUE(fs::exists(victim));
  files.remove(in_data("audio/../tmp/target.wav"));
  EXPECT_FALSE(fs::exists(data / "tmp/target.wav"));

  // Refused paths outside the product folders never reach the log whole.
  for (const auto& message : logs.messages()) {
    EXPECT_EQ(message.find(victim.string()), std::string::npos) << message;
  }
}

TEST_F(Files, LoggablePathsKeepOnlyTheExtensionOutsideTheDataFolder) {
  // No a.mp3 exists in this test: a path is logged whole because of where it lies, not because the
  // file is there.
  EXPECT_EQ(files.loggable(in_data("audio/s1/a.mp3")), in_data("audio/s1/a.mp3"));
  EXPECT_EQ(files.loggable(outside("patients/Jane Doe.wav")), "<redacted>.wav");
  EXPECT_EQ(files.loggable(in_data("../x/Jane.pdf")), "<redacted>.pdf");
  EXPECT_EQ(files.loggable("relative/name"), "<redacted>");
  // Only a short alphanumeric extension survives; the rest of a name may be anything.
  EXPECT_EQ(files.loggable("/home/alice/Patients/Smith.HIV-result password=hunter2"), "<redacted>");
  EXPECT_EQ(files.loggable(std::string("/x/a.w\0av", 9)), "<redacted>");
}

TEST_F(Files, ListsASessionsFilesByNameAndRefusesOtherFolders) {
  temp.write_file("share/Tavio_data/audio/s1/b.mp3", "bb");
  temp.write_file("share/Tavio_data/audio/s1/a.mp3", "a");
  temp.write_file("outside/secret.mp3", "s");
  fs::create_directories(data / "audio/s1/nested");
  fs::create_symlink(temp / "outside/secret.mp3", data / "audio/s1/c.mp3");
  fs::create_symlink(temp / "outside", data / "audio/linked");

  auto listed = files.list_session("s1");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // Of the four entries in s1 two are left out: the nested folder, and c.mp3, a link to a file
  // outside. b.mp3 was written first, so a.mp3 in front shows that the order is by name.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "a.mp3");
  EXPECT_EQ((*listed)[1].name, "b.mp3");
  EXPECT_EQ((*listed)[1].bytes, (std::vector<std::uint8_t>{'b', 'b'}));

  // Folders that exist under these names are still refused: the id is not one plain name.
  temp.write_file("share/Tavio_data/audio/C:s1/x.mp3", "x");
  temp.write_file("share/Tavio_data/audio/s1\\nested/x.mp3", "x");
  struct Case {
    std::string id;
    std::string want;
  };
  // Of these ids only "missing" has no folder behind it. An empty id would name audio itself and
  // ".." the data folder, so joining the id to the path and testing that the folder exists would
  // not be enough.
  for (const auto& c : std::vector<Case>{{"missing", "Session directory not found"},
                                         {"linked", "Session directory not found"},
                                         {"..", "Session directory not found"},
                                         {"../..", "Session directory not found"},
                                         {"", "Session directory not found"},
                                         {"s1/nested", "Session directory not found"},
                                         {"s1\\nested", "Session directory not found"},
                                         {"C:s1", "Session directory not found"}}) {
    auto refused = files.list_session(c.id);
    EXPECT_EQ(refused ? std::string("listed") : refused.error(), c.want) << c.id;
  }
}

TEST_F(Files, AudioFolderSizeCountsFilesBelowIt) {
  temp.write_file("share/Tavio_data/audio/s1/a.mp3", std::string(1000, 'a'));
  temp.write_file("share/Tavio_data/audio/s2/deep/b.mp3", std::string(24, 'b'));
  temp.write_file("share/Tavio_data/tmp/ignored.wav", std::string(5000, 'c'));
  temp.write_file("big-outside.bin", std::string(7000, 'd'));
  fs::create_symlink(temp / "big-outside.bin", data / "audio/link.bin");
  // 1000 bytes in s1 plus 24 in s2/deep make 1024. The 5000 in tmp lie beside audio, and the 7000
  // behind link.bin are left out because the link is not followed.
  EXPECT_EQ(files.audio_folder_size(), 1024u);

  // A fresh install has no audio folder: an ordinary outcome, not an error for the crash
  // service.
  fs::remove_all(data / "audio");
  {
    testing::LogCapture logs;
    EXPECT_EQ(files.audio_folder_size(), 0u);
    EXPECT_TRUE(logs.contains("[Recording] No audio folder yet: its size is 0"));
    for (const auto& r : logs.records()) EXPECT_LT(r.level, log::Level::info) << r.message;
  }
  // Something in the way of reading it still is one.
  temp.write_file("share/Tavio_data/audio", "not a folder");
  testing::LogCapture logs;
  // audio is now a regular file. The answer is 0 again, so only the log tells a failed measurement
  // from a missing folder.
  EXPECT_EQ(files.audio_folder_size(), 0u);
  EXPECT_TRUE(logs.contains("[Recording] Failed to get directory size: "));
}

TEST_F(Files, RemovesTheWorkingFoldersOnly) {
  temp.write_file("share/Tavio_data/audio/s1/a.mp3", "a");
  temp.write_file("share/Tavio_data/tmp/microphone_recorded.wav", "m");
  temp.write_file("share/Tavio_data/quorvelle/sync_tracking.db", "db");
  // The is_directory test comes first because is_empty throws on a path that does not exist; a
  // missing folder thus gives false.
  auto emptied = [&](const char* name) {
    return fs::is_directory(data / name) && fs::is_empty(data / name);
  };
  files.remove_working_folders();
  EXPECT_TRUE(emptied("audio"));
  EXPECT_TRUE(emptied("tmp"));
  EXPECT_TRUE(fs::exists(data / "quorvelle/sync_tracking.db"));
  // A missing folder is made again, without a failure.
  fs::remove(data / "audio");
  testing::LogCapture logs;
  files.remove_working_folders();
  EXPECT_TRUE(emptied("audio"));
  EXPECT_TRUE(emptied("tmp"));
  EXPECT_FALSE(logs.contains("Failed to remove"));
}

TEST_F(Files, LeavesARunningRecordingsWorkingFilesAlone) {
  temp.write_file("share/Tavio_data/audio/s1/a.mp3", "a");
  const auto mic = temp.write_file("share/Tavio_data/tmp/microphone_recorded.wav", "m");
  const auto speaker = temp.write_file("share/Tavio_data/tmp/speaker_recorded.wav", "s");
  temp.write_file("share/Tavio_data/tmp/recording-1.mp3", "c");
  temp.write_file("share/Tavio_data/tmp/ffmpeg_work/mic_1.wav", "w");
  files.remove_working_folders({mic, speaker});
  EXPECT_TRUE(fs::is_directory(data / "audio"));
  EXPECT_TRUE(fs::is_empty(data / "audio"));
  // The content is compared as well, since a file that was truncated or made anew would still
  // exist.
  EXPECT_EQ(testing::read_file(mic), "m");
  EXPECT_EQ(testing::read_file(speaker), "s");
  EXPECT_FALSE(fs::exists(data / "tmp/recording-1.mp3"));
  EXPECT_FALSE(fs::exists(data / "tmp/ffmpeg_work"));
  files.remove_working_folders();
  EXPECT_TRUE(fs::is_directory(data / "tmp"));
  EXPECT_TRUE(fs::is_empty(data / "tmp"));
}

TEST(FilesWithoutDataFolder, EveryOperationRefusesOrAnswersNothing) {
  testing::TempDir temp;
  auto file = temp.write_file("a.mp3", "a");
  // An empty std::function throws bad_function_call when called, so the class has to test it
  // first. The file does exist, so the refusals below come from the absent folder.
  RecordingFiles files{RecordingFiles::DataFolder{}};
  auto read = files.read(file.string());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "the product data folder is not available in this build");
  files.remove(file.string());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(files.audio_folder_size(), 0u);
  EXPECT_FALSE(files.list_session("s1").has_value());
}

TEST(ReadAudioFile, RefusesWhatIsNotARegularFileWrittenAfter1970) {
  testing::TempDir temp;
  auto file = temp.write_file("old.wav", "x");
  struct timespec times[2] = {{-100, 0}, {-100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The time is read back because a file system may accept the call and store another value. The
  // skip leaves the whole test, the FIFO part included.
  if (info.st_mtim.tv_sec >= 0) GTEST_SKIP() << "this file system cannot store times before 1970";
  auto read = read_audio_file(file);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "the file's last write time is before 1970-01-01");

  auto fifo = temp / "pipe.wav";
  // A blocking open of a FIFO for reading returns only once something opens it for writing, and
  // nothing here does, so a regression would show as a hung test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto piped = read_audio_file(fifo);  // must not wait for a writer
  ASSERT_FALSE(piped.has_value());
  EXPECT_EQ(piped.error(), "not a regular file");
}

TEST(Utf8Lossy, IllFormedBytesBecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::string r = "\xEF\xBF\xBD";
  // One replacement stands for a valid beginning that was cut short, or else for a single byte. E2
  // 82 could begin a character, so the pair gives one; C0 can begin none, so C0 AF gives two. ED
  // A0 80 would encode a surrogate and F4 90 80 80 a value above U+10FFFF; both go wrong at the
  // second byte, so each byte counts alone, giving three and four. Literals are split where a
  // following b or e would be read as another hex digit of the escape.
  for (const auto& c : std::vector<Case>{
           {"plain.wav", "plain.wav"},
           {"Gr\xC3\xBC\xC3\x9F"
            "e",
            "Gr\xC3\xBC\xC3\x9F"
            "e"},
           {"\xF0\x9F\x8E\xA4", "\xF0\x9F\x8E\xA4"},
           {"a\xFF"
            "b",
            "a" + r + "b"},
           {"\xC3", r},
           {"\xE2\x82", r},
           {"\xE2\x82"
            "x",
            r + "x"},
           {"\xC0\xAF", r + r},
           {"\xED\xA0\x80", r + r + r},
           {"\xF4\x90\x80\x80", r + r + r + r},
       }) {
    EXPECT_EQ(utf8_lossy(c.in), c.want);
  }
}

}  // namespace
}  // namespace tavio::app
