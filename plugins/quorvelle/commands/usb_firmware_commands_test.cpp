// USB-mode and firmware commands against a stand-in actor.
#include "plugins/quorvelle/commands/usb_firmware_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "plugins/quorvelle/commands/recorded_events_for_test.h"
#include "plugins/quorvelle/commands/stand_in_actor_for_test.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct UsbFirmwareTest : ::testing::Test {
  testing::LogCapture logs{"trace"};
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  test::StandInActor actor{rt};

  template <typename T>
  T finish(runtime::JoinHandle<T>& task) {
    auto joined = rt.block_on(task.join());
    EXPECT_TRUE(joined.has_value());
    return std::move(*joined);
  }
};

TEST_F(UsbFirmwareTest, UsbModeAnswersWhatTheRecorderReports) {
  for (const std::optional<bool> reported :
       {std::optional(true), std::optional(false), std::optional<bool>()}) {
    auto set = rt.spawn(set_usb_mode(actor.handle(), SetUsbModeArgs{true}));
    auto message = actor.next_as<command::SetUsbMode>();
    EXPECT_TRUE(message.enabled);
    (void)message.reply.send(reported);
    EXPECT_EQ(finish(set).value(), reported);

    auto get = rt.spawn(get_usb_mode(actor.handle()));
    (void)actor.next_as<command::GetUsbMode>().reply.send(reported);
    EXPECT_EQ(finish(get).value(), reported);
  }
  auto off = rt.spawn(set_usb_mode(actor.handle(), SetUsbModeArgs{false}));
  auto message = actor.next_as<command::SetUsbMode>();
  EXPECT_FALSE(message.enabled);
  (void)message.reply.send(std::unexpected(QuorvelleError::connection("USB_MODE_TIMEOUT")));
  EXPECT_EQ(finish(off).error(), QuorvelleError::connection("USB_MODE_TIMEOUT"));
}

// Two questions back to back, each taking the actor 80 s: the second waits 80 s in the queue and
// 80 s in the actor, within its limit, whose 90 s start only when the actor takes it.
TEST_F(UsbFirmwareTest, AQuestionWaitingBehindALongOneGetsItsLimitFromItsOwnTurn) {
  const auto began = rt.now();
  auto first = rt.spawn(get_usb_mode(actor.handle()));
  auto second = rt.spawn(get_usb_mode(actor.handle()));
  auto long_one = actor.next_as<command::GetUsbMode>();
  rt.block_on(runtime::sleep(80s));
  (void)long_one.reply.send(std::optional<bool>(true));
  auto waited = actor.next_as<command::GetUsbMode>();
  rt.block_on(runtime::sleep(80s));
  (void)waited.reply.send(std::optional<bool>(false));
  const auto one = finish(first);
  const auto two = finish(second);
  ASSERT_TRUE(one.has_value()) << one.error().display();
  ASSERT_TRUE(two.has_value()) << two.error().display();
  EXPECT_EQ(*one, std::optional<bool>(true));
  EXPECT_EQ(*two, std::optional<bool>(false));
  EXPECT_EQ(rt.now() - began, 160s);
  EXPECT_FALSE(logs.contains("[ipc_timeout]"));
}

TEST_F(UsbFirmwareTest, UsbModeGivesUpOnASilentActorAfterNinetySeconds) {
  for (const char* op : {"get_usb_mode", "set_usb_mode"}) {
    SCOPED_TRACE(op);
    logs.clear();
    const auto began = rt.now();
    auto task = std::string_view(op) == "get_usb_mode"
                    ? rt.spawn(get_usb_mode(actor.handle()))
                    : rt.spawn(set_usb_mode(actor.handle(), SetUsbModeArgs{true}));
    auto held = actor.next();  // kept unanswered
    EXPECT_EQ(finish(task).error(), QuorvelleError::internal("DEVICE_MANAGER_ACTOR_UNRESPONSIVE"));
    EXPECT_EQ(rt.now() - began, 90s);
    const std::string line = std::string("[ipc_timeout] actor unresponsive for op=") + op +
                             " after 90s — actor task likely wedged on a sync syscall";
    std::size_t seen = 0;
    for (const auto& record : logs.records()) {
      if (record.message == line && record.level == log::Level::error) ++seen;
    }
    EXPECT_EQ(seen, 1u);
  }
}

TEST(FirmwareSource, ArgumentsAreCheckedInOrder) {
  testing::TempDir home;
  const std::string image_path = home.write_file("fw.bin", "image").string();
  using Source = FirmwareSource;
  using Text = std::optional<std::string>;
  const auto args = [](std::string mode, Text file, Text url = {}, Text target = {},
                       Text model = {}) {
    return StartFirmwareUpdateArgs{std::move(mode), std::move(file), std::move(url),
                                   std::move(target), std::move(model)};
  };
  const auto invalid = [](const char* text) { return QuorvelleError::invalid_argument(text); };
  const std::string not_a_file = "file_path must be an absolute path to a regular file";
  struct Row {
    const char* what;
    StartFirmwareUpdateArgs args;
    std::expected<Source, QuorvelleError> expected;
  };
  const std::vector<Row> rows = {
      {"upper-case mode, everything else wrong too", args("BLE", {}, "https://x"),
       std::unexpected(invalid("mode must be 'ble'"))},
      {"wifi", args("wifi", image_path), std::unexpected(invalid("mode must be 'ble'"))},
      {"download without target, with a path", args("ble", image_path, "https://fw/q.bin"),
       std::unexpected(invalid("target_version required with download_url"))},
      {"download, path ignored, default model",
       args("ble", "relative.bin", "https://fw/q.bin", "2.1.0"),
       Source{Source::Download{"https://fw/q.bin", "quorvelle", "2.1.0"}}},
      {"download with a model", args("ble", {}, "https://fw/q.bin", "2.1.0", "q2"),
       Source{Source::Download{"https://fw/q.bin", "q2", "2.1.0"}}},
      {"absolute regular file", args("ble", image_path), Source{Source::LocalFile{image_path}}},
      {"empty path", args("ble", ""), std::unexpected(invalid(not_a_file.c_str()))},
      {"relative path", args("ble", "fw.bin"), std::unexpected(invalid(not_a_file.c_str()))},
      {"folder", args("ble", home.path().string()), std::unexpected(invalid(not_a_file.c_str()))},
      {"missing file", args("ble", (home / "none.bin").string()),
       std::unexpected(invalid(not_a_file.c_str()))},
      {"no source", args("ble", {}),
       std::unexpected(invalid("either file_path or download_url must be provided"))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(firmware_source_for(row.args), row.expected);
  }
}

TEST_F(UsbFirmwareTest, StartHandsTheSourceAndTheUiSinkToTheActor) {
  testing::TempDir home;
  const auto image = home.write_file("fw.bin", "image").string();
  test::RecordedEvents events;
  auto started = rt.spawn(start_firmware_update(actor.handle(),
                                                StartFirmwareUpdateArgs{"ble", image, {}, {}, {}},
                                                make_ui_ota_sink(events.emitter())));
  auto message = actor.next_as<command::StartFirmwareUpdate>();
  EXPECT_EQ(message.source, FirmwareSource{FirmwareSource::LocalFile{image}});
  EXPECT_EQ(message.mode, TransportKind::Ble);
  ASSERT_NE(message.sink, nullptr);
  (void)message.reply.send(std::expected<void, QuorvelleError>{});
  EXPECT_TRUE(finish(started).has_value());

  // The update reports through the sink: each payload becomes its event unchanged.
  OtaStatePayload state;
  state.status = OtaStatus::transferring;
  state.progress = 0.5;
  message.sink->emit_state(state);
  message.sink->emit_completed(OtaCompletedPayload{"2.1.0"});
  message.sink->emit_failed(
      OtaFailedPayload{"QUORVELLE_OTA_CANCELLED", "cancelled", OtaStatus::cancelled, false});
  EXPECT_EQ(events.names(),
            (std::vector<std::string>{"quorvelle:ota_state", "quorvelle:ota_completed",
                                      "quorvelle:ota_failed"}));
  EXPECT_EQ(events.all()[0].second, json(to_json(state)));
  EXPECT_EQ(events.all()[1].second, json({{"targetVersion", "2.1.0"}}));
  EXPECT_EQ(events.all()[2].second["status"], "cancelled");

  // A refused argument never reaches the actor.
  auto refused =
      rt.spawn(start_firmware_update(actor.handle(), StartFirmwareUpdateArgs{"ble", {}, {}, {}, {}},
                                     make_ui_ota_sink(events.emitter())));
  EXPECT_EQ(finish(refused).error().kind(), QuorvelleError::Kind::InvalidArgument);
  EXPECT_TRUE(actor.idle());
}

TEST_F(UsbFirmwareTest, CancelPassesTheActorsAnswerOn) {
  auto cancelled = rt.spawn(cancel_firmware_update(actor.handle()));
  (void)actor.next_as<command::CancelFirmwareUpdate>().reply.send(
      std::unexpected(QuorvelleError::internal("NO_OTA_ACTIVE")));
  EXPECT_EQ(finish(cancelled).error(), QuorvelleError::internal("NO_OTA_ACTIVE"));
  auto again = rt.spawn(cancel_firmware_update(actor.handle()));
  (void)actor.next_as<command::CancelFirmwareUpdate>().reply.send(
      std::expected<void, QuorvelleError>{});
  EXPECT_TRUE(finish(again).has_value());
}

}  // namespace
}  // namespace tavio::quorvelle
