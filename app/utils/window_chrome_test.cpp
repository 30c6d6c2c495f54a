// Window chrome on the headless backend: the system menu's entries and what a choice does,
// the snap shortcut's key sequence, and collapsing into a sidebar and expanding again.

#include <gtest/gtest.h>

#include "app/utils/headless_test_app.h"
#include "app/utils/window_chrome_service.h"
#include "testing/log_capture.h"

namespace tavio::app {
namespace {

using shell::PhysicalPosition;
using shell::PhysicalSize;

const SystemMenuLabels kLabels{"Wiederherstellen", "Verschieben", "Größe ändern",
                               "Minimieren",       "Maximieren",  "Schließen"};

struct Chrome {
  explicit Chrome(std::vector<shell::Monitor> monitors = {}) : app(std::move(monitors)) {}
  CommandContext ctx() const { return {app.handle(), "main"}; }
  std::expected<void, std::string> menu(std::optional<std::string> pick) {
    app.backend->set_menu_responder([pick](const shell::PopupMenu&) { return pick; });
    auto labels = kLabels;
    auto answer = app.runtime->block_on(service.show_window_system_menu(labels, ctx()));
    // The loop may have ended (the close entry): then there is nothing left to let run.
    (void)app.handle().run_on_main_thread_sync([] {});
    return answer;
  }
  test::HeadlessApp app;
  std::shared_ptr<RecordingKeyboard> keyboard = std::make_shared<RecordingKeyboard>();
  WindowChromeService service{keyboard};
};

std::vector<bool> enabled_of(const shell::PopupMenu& menu) {
  std::vector<bool> out;
  for (const auto& item : menu.items) out.push_back(item.enabled);
  return out;
}

TEST(SystemMenu, EntriesFollowTheMaximisedState) {
  Chrome chrome;
  ASSERT_TRUE(chrome.menu(std::nullopt));
  ASSERT_TRUE(chrome.app.main_window().maximize());
  chrome.app.settle();
  ASSERT_TRUE(chrome.menu(std::nullopt));
  const auto menus = chrome.app.backend->menus_shown();
  ASSERT_EQ(menus.size(), 2u);
  const auto& normal = menus[0];
  ASSERT_EQ(normal.items.size(), 7u);
  const std::vector<std::string> labels = {kLabels.restore,  kLabels.move,     kLabels.size,
                                           kLabels.minimize, kLabels.maximize, "",
                                           kLabels.close};
  for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(normal.items[i].label, labels[i]);
  EXPECT_TRUE(normal.items[5].separator);
  // restore, move, size, minimise, maximise, (separator), close
  EXPECT_EQ(enabled_of(normal), (std::vector<bool>{false, true, true, true, true, false, true}));
  EXPECT_EQ(enabled_of(menus[1]),
            (std::vector<bool>{true, false, false, true, false, false, true}));
}

TEST(SystemMenu, DismissedMenuChangesNothing) {
  Chrome chrome;
  const auto before = chrome.app.main_state();
  ASSERT_TRUE(chrome.menu(std::nullopt));
  const auto after = chrome.app.main_state();
  EXPECT_EQ(after.maximized, before.maximized);
  EXPECT_EQ(after.minimized, before.minimized);
  EXPECT_FALSE(after.destroyed);
}

TEST(SystemMenu, ChoicesActOnTheWindow) {
  {
    Chrome chrome;
    ASSERT_TRUE(chrome.menu("maximize"));
    EXPECT_TRUE(chrome.app.main_state().maximized);
    ASSERT_TRUE(chrome.menu("restore"));
    EXPECT_FALSE(chrome.app.main_state().maximized);
    ASSERT_TRUE(chrome.menu("minimize"));
    EXPECT_TRUE(chrome.app.main_state().minimized);
  }
  {
    Chrome chrome;
    ASSERT_TRUE(chrome.menu("move"));
    EXPECT_EQ(chrome.app.main_state().drags_started, 1);
    EXPECT_EQ(chrome.app.main_state().resize_drags_started, 0);
    ASSERT_TRUE(chrome.menu("size"));
    EXPECT_EQ(chrome.app.main_state().drags_started, 1);
    EXPECT_EQ(chrome.app.main_state().resize_drags_started, 1);
  }
  {
    Chrome chrome;
    ASSERT_TRUE(chrome.menu("close"));
    EXPECT_TRUE(chrome.app.run->wait_exit(std::chrono::seconds(5)).has_value() ||
                chrome.app.backend->window_state("main")->destroyed);
  }
}

TEST(SystemMenu, UnknownWindowIsRejected) {
  Chrome chrome;
  auto labels = kLabels;
  auto answer = chrome.app.runtime->block_on(
      chrome.service.show_window_system_menu(labels, CommandContext{chrome.app.handle(), "nope"}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "hwnd() failed: window not found");
}

TEST(SnapOverlay, SendsTheLayoutShortcutThenAltAfterAPause) {
  Chrome chrome;
  auto answer = chrome.app.runtime->block_on(chrome.service.show_window_snap_overlay());
  ASSERT_TRUE(answer) << answer.error();
  using K = RecordingKeyboard::Key;
  using Step = RecordingKeyboard::Step;
  const std::vector<Step> expected = {
      K{SyntheticKey::left_win, true},  K{SyntheticKey::z, true},      K{SyntheticKey::z, false},
      K{SyntheticKey::left_win, false}, std::chrono::milliseconds(50), K{SyntheticKey::alt, true},
      K{SyntheticKey::alt, false}};
  EXPECT_EQ(chrome.keyboard->steps(), expected);
  EXPECT_EQ(static_cast<int>(SyntheticKey::left_win), 0x5B);
  EXPECT_EQ(static_cast<int>(SyntheticKey::z), 0x5A);
  EXPECT_EQ(static_cast<int>(SyntheticKey::alt), 0x12);
}

TEST(CollapseExpand, CollapseDocksASidebarAtTheRightEdgeAndExpandMaximises) {
  Chrome chrome;
  testing::LogCapture logs;
  ASSERT_TRUE(chrome.app.handle().run_on_main_thread_sync(
      [&] { EXPECT_TRUE(chrome.service.collapse_window(chrome.ctx())); }));
  chrome.app.settle();
  auto state = chrome.app.main_state();
  EXPECT_EQ(state.inner_size, (PhysicalSize{480, 1040}));
  EXPECT_EQ(state.outer_position, (PhysicalPosition{1440, 0}));
  EXPECT_EQ(state.config.min_size, (shell::LogicalSize{480, 500}));

  ASSERT_TRUE(chrome.app.handle().run_on_main_thread_sync(
      [&] { EXPECT_TRUE(chrome.service.expand_window(chrome.ctx())); }));
  chrome.app.settle();
  state = chrome.app.main_state();
  EXPECT_TRUE(state.maximized);
  EXPECT_EQ(state.config.min_size, (shell::LogicalSize{500, 500}));
  EXPECT_TRUE(logs.messages_for("app::ipc::window").empty());
}

TEST(CollapseExpand, SidebarInLogicalPixelsOfAHiDpiMonitor) {
  Chrome chrome({test::monitor({0, 0}, {2560, 1440}, 2.0)});
  ASSERT_TRUE(chrome.app.handle().run_on_main_thread_sync(
      [&] { EXPECT_TRUE(chrome.service.collapse_window(chrome.ctx())); }));
  chrome.app.settle();
  auto state = chrome.app.main_state();
  EXPECT_EQ(shell::to_logical(state.inner_size, state.scale_factor),
            (shell::LogicalSize{320, 700}));
  EXPECT_EQ(shell::to_logical(state.outer_position, state.scale_factor),
            (shell::LogicalPosition{960, 0}));
}

TEST(CollapseExpand, MissingWindowAnswersFalseWithALog) {
  Chrome chrome;
  testing::LogCapture logs;
  CommandContext gone{chrome.app.handle(), "gone"};
  EXPECT_FALSE(chrome.service.collapse_window(gone));
  EXPECT_FALSE(chrome.service.expand_window(gone));
  EXPECT_EQ(logs.messages_for("app::ipc::window").size(), 2u);
}

}  // namespace
}  // namespace tavio::app
