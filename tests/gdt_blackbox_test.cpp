// The GDT bridge in the real program: `tavio --headless` answers the configuration defaults
// without writing a file, saves a configuration and hands the same record back; a patient file
// named at launch, or dropped into the watched folder, reaches the page as
// "gdt-patient-received"; a note goes into the output folder; a note PDF renders with its
// header, text and footer, and previews come and go.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "testing/eventually.h"
#include "testing/headless_driver.h"
#include "testing/pdf_reader.h"
#include "testing/temp_dir.h"

namespace tavio {
namespace {

using nlohmann::json;
using testing::HeadlessDriver;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(GdtBlackbox, SaveThenGetRoundTripsTheConfiguration) {
  HeadlessDriver tavio;
  const auto file = tavio.home() / ".config" / "tavio" / "gdt_config.json";

  auto defaults = tavio.call("plugin:gdt|get_gdt_config");
  ASSERT_TRUE(defaults.contains("ok")) << defaults.dump();
  EXPECT_EQ(defaults["ok"]["tavioGdtId"], "TAVIO01");
  EXPECT_EQ(defaults["ok"]["encoding"], "windows1252");
  EXPECT_EQ(defaults["ok"].size(), 16u);
  EXPECT_FALSE(std::filesystem::exists(file));

  json config = defaults["ok"];
  config["enabled"] = true;
  config["inputFolder"] = "/srv/gdt/in";
  config["outputFolder"] = "/srv/gdt/out";
  config["pvsGdtId"] = "ALBIS01";
  config["outputFilename"] = "PVS.GDT";
  config["encoding"] = "utf8";
  config["pdfSettings"]["margins"]["left"] = 12.5;
  config["patientMapping"]["genderDisplay"]["other"] = "d\xC3\xA4";
  config["sectionCategoryMapping"] =
      json::array({{{"sectionName", "Befund"}, {"categoryCode", "BE"}}});
  auto saved = tavio.call("plugin:gdt|save_gdt_config", {{"config", config}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_TRUE(saved["ok"].is_null());

  auto got = tavio.call("plugin:gdt|get_gdt_config");
  ASSERT_TRUE(got.contains("ok")) << got.dump();
  EXPECT_EQ(got["ok"], config);

  // The document on disk holds exactly the record the command answers, keys in their order.
  ASSERT_TRUE(std::filesystem::exists(file));
  const std::string text = read_file(file);
  const auto on_disk = json::parse(text);
  EXPECT_EQ(on_disk, got["ok"]);
  EXPECT_TRUE(text.starts_with("{\n  \"enabled\": true,\n  \"inputFolder\": \"/srv/gdt/in\","))
      << text;
  EXPECT_TRUE(text.ends_with("\n}")) << text;
  std::vector<std::string> keys;
  const auto in_order = nlohmann::ordered_json::parse(text);
  for (const auto& [key, value] : in_order.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "enabled", "inputFolder", "outputFolder", "tavioGdtId", "pvsGdtId", "pvsSystemName",
                "gdtVersion", "outputFilename", "deleteAfterRead", "pdfSettings", "patientMapping",
                "enableSectionalNotes", "sectionCategoryMapping", "defaultCategoryCode",
                "includeHeadingInSections", "encoding", "watcherAutoStart"}));

  auto refused = tavio.call("plugin:gdt|save_gdt_config", {{"config", {{"enabled", 1}}}});
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_EQ(refused["err"],
            "invalid args `config` for command `save_gdt_config`: invalid type: "
            "integer `1`, expected a boolean");

  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
}

const char kPatient[] =
    "01380006301\r\n"
    "0133000" "4711\r\n"
    "0163101Muster\r\n"
    "0143102Erika\r\n";

TEST(GdtBlackbox, ALaunchFileReachesThePageAndStays) {
  testing::TempDir dir;
  const auto file = dir.write_file("patient.gdt", kPatient);
  HeadlessDriver tavio({.args = {"--gdt", file.string()}});
  auto patient = tavio.wait_event("gdt-patient-received");
  ASSERT_TRUE(patient.is_object()) << patient.dump();
  EXPECT_EQ(patient["patientId"], "4711");
  EXPECT_EQ(patient["lastName"], "Muster");
  EXPECT_EQ(patient["firstName"], "Erika");
  EXPECT_EQ(patient["sourceFile"], file.string());
  EXPECT_TRUE(std::filesystem::exists(file));
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  EXPECT_NE(exit.stderr_text.find("GDT patient event emitted successfully"), std::string::npos)
      << exit.stderr_text;
}

TEST(GdtBlackbox, TheWatcherAnnouncesDroppedFilesAndNotesGoOut) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "in");
  std::filesystem::create_directories(dir / "out");
  HeadlessDriver tavio;
  json config = tavio.call("plugin:gdt|get_gdt_config")["ok"];
  config["enabled"] = true;
  config["inputFolder"] = (dir / "in").string();
  config["outputFolder"] = (dir / "out").string();
  config["deleteAfterRead"] = true;
  ASSERT_TRUE(tavio.call("plugin:gdt|save_gdt_config", {{"config", config}}).contains("ok"));
  ASSERT_EQ(tavio.call("plugin:gdt|start_gdt_watcher")["ok"], nullptr);

  const auto dropped = dir.write_file("in/drop.gdt", kPatient);
  auto patient = tavio.wait_event("gdt-patient-received");
  EXPECT_EQ(patient["patientId"], "4711");
  auto sample = tavio.call("plugin:gdt|generate_sample_gdt_file",
                           {{"inputFolder", (dir / "in").string()}});
  ASSERT_TRUE(sample.contains("ok")) << sample.dump();
  auto maria = tavio.wait_event("gdt-patient-received");
  EXPECT_EQ(maria["lastName"], "Mustermann");
  EXPECT_EQ(maria["patientId"], "TEST_" + sample["ok"]["fileSuffix"].get<std::string>());
  // The count follows the event by a moment: the watcher counts a file once it has been announced.
  json status;
  EXPECT_TRUE(::tavio::testing::eventually([&] {
    status = tavio.call("plugin:gdt|get_gdt_watcher_status")["ok"];
    return status["filesProcessed"] == 2;
  })) << status.dump();
  EXPECT_EQ(status["running"], true);
  EXPECT_FALSE(std::filesystem::exists(dropped));

  auto sent = tavio.call("plugin:gdt|send_note_to_pvs_with_patient",
                         {{"patient", patient}, {"noteContent", "Kontrolle in 2 Wochen"}});
  ASSERT_TRUE(sent.contains("ok")) << sent.dump();
  EXPECT_TRUE(std::filesystem::exists(sent["ok"]["filePath"].get<std::string>()));
  auto valid = tavio.call("plugin:gdt|validate_gdt_config", {{"config", config}});
  EXPECT_EQ(valid["ok"]["isValid"], true) << valid.dump();

  ASSERT_EQ(tavio.call("plugin:gdt|stop_gdt_watcher")["ok"], nullptr);
  const auto saved = json::parse(read_file(tavio.home() / ".config" / "tavio" / "gdt_config.json"));
  EXPECT_EQ(saved["watcherAutoStart"], false);
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
}

// What the configuration and the watcher are after some calls, as one call after another
// leaves them: the test of two calls made at once is that they leave one of these.
struct GdtModel {
  json config;
  bool running = false;
  std::vector<bool> answered_ok;

  void apply(const json& call) {
    const std::string cmd = call["cmd"];
    bool ok = true;
    if (cmd == "plugin:gdt|save_gdt_config") {
      config = call["args"]["config"];
    } else if (cmd == "plugin:gdt|start_gdt_watcher") {
      ok = !running && !config["inputFolder"].get<std::string>().empty();
      if (ok) {
        running = true;
        config["watcherAutoStart"] = true;
      }
    } else {
      ok = running;
      if (ok) {
        running = false;
        config["watcherAutoStart"] = false;
      }
    }
    answered_ok.push_back(ok);
  }
};

// Two calls that change the configuration, written back to back, answer and leave the file, a
// later get and the watcher as the one order or the other would: neither undoes the other's
// change. A watcher start or stop used to write back the record it had read before a save, so
// the saved record was lost although both calls answered ok.
TEST(GdtBlackbox, TwoConfigurationChangesAtOnceLeaveWhatOneAfterTheOtherWould) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "in");
  HeadlessDriver tavio;
  const auto file = tavio.home() / ".config" / "tavio" / "gdt_config.json";
  json p1 = tavio.call("plugin:gdt|get_gdt_config")["ok"];
  p1["enabled"] = true;
  p1["inputFolder"] = (dir / "in").string();
  p1["pvsGdtId"] = "PVS0001";
  json p2 = p1, p3 = p1;
  p2["pvsGdtId"] = "PVS0002";
  p2["outputFolder"] = (dir / "two").string();
  p3["pvsGdtId"] = "PVS0003";
  p3["watcherAutoStart"] = true;
  auto save = [](const json& config) {
    return json{{"cmd", "plugin:gdt|save_gdt_config"}, {"args", {{"config", config}}}};
  };
  const json start = {{"cmd", "plugin:gdt|start_gdt_watcher"}, {"args", json::object()}};
  const json stop = {{"cmd", "plugin:gdt|stop_gdt_watcher"}, {"args", json::object()}};

  struct Pair {
    std::string name;
    bool running_before;
    json first, second;
  };
  const Pair pairs[] = {
      {"save and start", false, save(p2), start}, {"save and stop", true, save(p2), stop},
      {"save and save", false, save(p2), save(p3)}, {"start and stop", false, start, stop},
      {"stop and start", true, stop, start},      {"start and start", false, start, start},
      {"stop and stop", true, stop, stop},
  };
  int id = 0;
  for (const auto& pair : pairs) {
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(pair.name + ", round " + std::to_string(round));
      // From a known state: the watcher stopped, P1 saved, then the watcher started if the
      // pair needs it running.
      GdtModel before;
      (void)tavio.call("plugin:gdt|stop_gdt_watcher");
      ASSERT_TRUE(tavio.call("plugin:gdt|save_gdt_config", {{"config", p1}}).contains("ok"));
      before.apply(save(p1));
      if (pair.running_before) {
        ASSERT_EQ(tavio.call("plugin:gdt|start_gdt_watcher")["ok"], nullptr);
        before.apply(start);
      }
      before.answered_ok.clear();

      json first = pair.first, second = pair.second;
      first["id"] = "first" + std::to_string(id);
      second["id"] = "second" + std::to_string(id);
      ++id;
      tavio.send_raw(first.dump());
      tavio.send_raw(second.dump());
      const bool first_ok = tavio.wait_answer(first["id"]).contains("ok");
      const bool second_ok = tavio.wait_answer(second["id"]).contains("ok");
      const json on_disk = json::parse(read_file(file));
      const json got = tavio.call("plugin:gdt|get_gdt_config")["ok"];
      const bool running = tavio.call("plugin:gdt|get_gdt_watcher_status")["ok"]["running"];

      GdtModel first_then_second = before, second_then_first = before;
      first_then_second.apply(pair.first);
      first_then_second.apply(pair.second);
      second_then_first.apply(pair.second);
      second_then_first.apply(pair.first);
      auto matches = [&](const GdtModel& order, bool first_is_first) {
        const bool ok_first = order.answered_ok[first_is_first ? 0 : 1];
        const bool ok_second = order.answered_ok[first_is_first ? 1 : 0];
        return order.config == on_disk && order.config == got && order.running == running &&
               ok_first == first_ok && ok_second == second_ok;
      };
      EXPECT_TRUE(matches(first_then_second, true) || matches(second_then_first, false))
          << "answers " << first_ok << " " << second_ok << ", running " << running << "; file "
          << on_disk["pvsGdtId"] << " watcherAutoStart " << on_disk["watcherAutoStart"]
          << "; get " << got["pvsGdtId"] << " watcherAutoStart " << got["watcherAutoStart"];
      if (HasFailure()) break;
    }
  }
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
}

std::filesystem::perms mode_of(const std::filesystem::path& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

// Whatever umask the session gives, what the program keeps for itself (configuration, logs,
// the device store) is the user's alone, while a note for the practice system gets the mode
// the session would give any file in the exchange folder the user chose.
TEST(GdtBlackbox, OwnFilesArePrivateAndExchangeFilesKeepTheSessionsMode) {
  using std::filesystem::perms;
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "out");
  std::filesystem::permissions(dir / "out", perms(0755));
  const mode_t before = ::umask(022);
  HeadlessDriver tavio;
  ::umask(before);
  json config = tavio.call("plugin:gdt|get_gdt_config")["ok"];
  config["enabled"] = true;
  config["outputFolder"] = (dir / "out").string();
  ASSERT_TRUE(tavio.call("plugin:gdt|save_gdt_config", {{"config", config}}).contains("ok"));
  json patient = {
      {"patientId", "1"}, {"lastName", "Muster"}, {"firstName", "Max"}, {"sourceGdtId", "PVS1"}};
  auto sent = tavio.call("plugin:gdt|send_note_to_pvs_with_patient",
                         {{"patient", patient}, {"noteContent", "Kontrolle"}});
  ASSERT_TRUE(sent.contains("ok")) << sent.dump();
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;

  const auto data = tavio.home() / ".local" / "share" / "com.Tavio.dev";
  const auto config_folder = tavio.home() / ".config" / "tavio";
  for (const auto& folder : {config_folder, data, data / "logs", data / "Tavio_data" / "quorvelle"})
    EXPECT_EQ(mode_of(folder), perms(0700)) << folder;
  for (const auto& file : {config_folder / "gdt_config.json", data / "logs" / "gdt-integration.log",
                           data / "Tavio_data" / "quorvelle" / "sync_tracking.db"}) {
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(mode_of(file), perms(0600)) << file;
  }
  EXPECT_EQ(mode_of(dir / "out"), perms(0755)) << "the user's folder stays as it was";
  EXPECT_EQ(mode_of(sent["ok"]["filePath"].get<std::string>()), perms(0644));
}

TEST(GdtBlackbox, ANotePdfShowsHeaderTextAndFooter) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "tmp");
  // Its own temporary folder, so the preview folder is this test's alone.
  HeadlessDriver tavio({.env = {{"TMPDIR", (dir / "tmp").string()}}});
  json config = tavio.call("plugin:gdt|get_gdt_config")["ok"];
  config["pdfSettings"]["enabled"] = true;
  config["pdfSettings"]["exportFolder"] = (dir / "pdf").string();
  config["pdfSettings"]["headerEnabled"] = true;
  config["pdfSettings"]["headerHtml"] = "<b>Praxis Dr. Wei\xC3\x9F</b><br>Hauptstr. 1 &amp; 2";
  config["pdfSettings"]["footerEnabled"] = true;
  config["pdfSettings"]["footerHtml"] = "<p>Tel. 030 1234</p>";
  ASSERT_TRUE(tavio.call("plugin:gdt|save_gdt_config", {{"config", config}}).contains("ok"));

  const std::string note = "Gr\xC3\xB6\xC3\x9F" "e 182 cm\nHbA1c \xE2\x89\xA4 7 %\nKontrolle in 2 Wochen";
  auto made = tavio.call("plugin:gdt|generate_gdt_pdf",
                         {{"content", note}, {"patientName", "M\xC3\xBCller, Hans"}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  ASSERT_EQ(made["ok"]["success"], true) << made.dump();
  const std::filesystem::path pdf = made["ok"]["filePath"].get<std::string>();
  EXPECT_EQ(pdf.parent_path(), dir / "pdf");
  EXPECT_TRUE(pdf.filename().string().starts_with("Mueller_Hans_")) << pdf;

  const std::string text = testing::pdf_text(pdf);
  for (const std::string shown : {"Praxis Dr. Wei\xC3\x9F", "Hauptstr. 1 & 2", "Gr\xC3\xB6\xC3\x9F" "e 182 cm",
                                  "HbA1c <= 7 %", "Kontrolle in 2 Wochen", "Tel. 030 1234", "Seite 1 von 1"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in\n" << text;
  }
  EXPECT_NE(testing::pdf_info(pdf).find("Title:           Note - M\xC3\xBCller, Hans"), std::string::npos);
  // The picture: header at 20 mm from the top, the body below it, the footer at 30 mm from the
  // bottom, and nothing in between.
  const auto page = testing::render_page(pdf, 1, dir.path());
  EXPECT_GT(page.dark_pixels(0.05, 0.1), 100u);
  EXPECT_GT(page.dark_pixels(0.11, 0.2), 100u);
  EXPECT_GT(page.dark_pixels(0.88, 0.905), 50u);
  EXPECT_EQ(page.dark_pixels(0.3, 0.8), 0u);

  // A second note in the same second keeps the first one's file.
  auto again = tavio.call("plugin:gdt|generate_gdt_pdf", {{"content", "b"}, {"patientName", "M\xC3\xBCller, Hans"}});
  ASSERT_EQ(again["ok"]["success"], true) << again.dump();
  EXPECT_NE(again["ok"]["filePath"], made["ok"]["filePath"]);
  EXPECT_NE(testing::pdf_text(pdf).find("Kontrolle"), std::string::npos);

  auto preview = tavio.call("plugin:gdt|generate_gdt_pdf_preview", {{"content", "Vorschau"}});
  ASSERT_EQ(preview["ok"]["success"], true) << preview.dump();
  EXPECT_EQ(std::filesystem::path(preview["ok"]["filePath"].get<std::string>()).parent_path(),
            dir / "tmp" / "tavio_pdf_preview");
  EXPECT_EQ(tavio.call("plugin:gdt|cleanup_gdt_pdf_previews")["ok"], 1);
  EXPECT_FALSE(std::filesystem::exists(preview["ok"]["filePath"].get<std::string>()));

  auto logo = tavio.call("plugin:gdt|validate_gdt_logo", {{"path", pdf.string()}});
  EXPECT_EQ(logo["ok"]["valid"], false) << logo.dump();
  const auto txt = dir.write_file("note.txt", "x");
  auto refused = tavio.call("plugin:gdt|open_file", {{"path", txt.string()}});
  EXPECT_EQ(refused["err"], json::parse(R"({"message":"PDF error: Only PDF files can be opened","error_code":"INTEGRATION_GDT_PDF_ERROR"})"))
      << refused.dump();
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
}

// The child's desktop opens PDF files with a script that writes down what it was given and
// the umask it started with.
void associate_pdf_viewer(const std::filesystem::path& home, const std::filesystem::path& seen) {
  const auto script = home / "bin" / "viewer.sh";
  std::filesystem::create_directories(script.parent_path());
  std::ofstream(script) << "#!/bin/sh\n{ printf '%s\\n' \"$@\"; grep Umask /proc/self/status; } > \""
                        << seen.string() << ".tmp\"\nmv \"" << seen.string() << ".tmp\" \""
                        << seen.string() << "\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(home / ".local/share/applications");
  std::ofstream(home / ".local/share/applications/viewer-test.desktop")
      << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" << script.string()
      << " %f\nMimeType=application/pdf;\n";
  std::filesystem::create_directories(home / ".config");
  std::ofstream(home / ".config/mimeapps.list") << "[Default Applications]\napplication/pdf=viewer-test.desktop\n";
}

TEST(GdtBlackbox, OpenFileHandsAPdfToTheDesktopsViewer) {
  testing::TempDir dir;
  // xdg-open asks for the viewer only where it believes a display exists; it never connects.
  const char* display = std::getenv("DISPLAY");
  // The viewer is the user's to save files from: it gets the session's umask, not the private
  // one the program keeps for its own files.
  const mode_t before = ::umask(027);
  HeadlessDriver tavio({.env = {{"DISPLAY", display != nullptr && *display != '\0' ? display : ":987"}}});
  ::umask(before);
  const auto seen = dir / "seen";
  associate_pdf_viewer(tavio.home(), seen);
  const auto pdf = dir.write_file("Brief M\xC3\xBCller.PDF", "%PDF-1.3\n%%EOF\n");
  auto opened = tavio.call("plugin:gdt|open_file", {{"path", pdf.string()}});
  EXPECT_EQ(opened["ok"], nullptr) << opened.dump();
  std::string got;
  for (int i = 0; i < 500 && got.empty(); ++i) {
    got = read_file(seen);
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(got, pdf.string() + "\nUmask:\t0027\n");
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
}

}  // namespace
}  // namespace tavio
