// The popup menu at the pointer and the GTK dialogs, answered the way a user would (keys
// through xdotool) or through the dialog's own response.

#include <glib.h>
#include <glib/gstdio.h>

#include "shell/dialogs.h"
#include "shell/gtk/gui_test_harness.h"

namespace tavio::shell::gtk::test {
namespace {

// Sends all names in one `xdotool key` call and blocks until it exits. The GTK loop does not run
// meanwhile, so callers must wait or pump before they can see the effect. The sync first makes the
// X server handle our pending requests, such as a newly shown window.
bool keys(std::vector<std::string> names) {
  gdk_display_sync(gdk_display_get_default());
  std::vector<char*> argv;
  std::string program = "xdotool";
  std::string key = "key";
  argv.push_back(program.data());
  argv.push_back(key.data());
  // argv points into the strings' own buffers; `names` is taken by value and outlives the spawn.
  // The list must end with a null.
  for (auto& n : names) argv.push_back(n.data());
  argv.push_back(nullptr);
  int status = 0;
  bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                          nullptr, nullptr, &status, nullptr);
  // `status` means something only if the program was started, hence the order of the two checks.
  return ran && g_spawn_check_wait_status(status, nullptr);
}

// The open toplevel of type T (a menu's popup window holds the GtkMenu), or null.
template <typename Predicate>
GtkWidget* find_toplevel(Predicate matches) {
  // The list is ours to free but the widgets in it are not referenced, so the result is valid only
  // until its window is destroyed.
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l && !found; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    if (gtk_widget_get_visible(w) && matches(w)) found = w;
  }
  g_list_free(all);
  return found;
}

// A menu counts as open only once it is mapped, so that keys are not sent before it is on screen.
// Returns the GtkMenu itself, not the popup window around it.
GtkWidget* open_menu() {
  GtkWidget* popup = find_toplevel([](GtkWidget* w) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    return child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child);
  });
  return popup ? gtk_bin_get_child(GTK_BIN(popup)) : nullptr;
}

// Finds message and file dialogs alike. The tests keep one open at a time, so the first match is
// the one meant, and null shows that it has gone.
GtkWidget* open_dialog() {
  return find_toplevel([](GtkWidget* w) { return GTK_IS_DIALOG(w) && gtk_widget_get_mapped(w); });
}

class MenuDialogTest : public GtkBackendTest {
 protected:
  void SetUp() override {
    GtkBackendTest::SetUp();
    // A skip inside the base SetUp returns only from that function, so it has to be checked before
    // going on.
    if (IsSkipped()) return;
    if (!g_find_program_in_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    host_.serve_app("/index.html", {200, "text/html", "<!doctype html><body>m</body>", {}});
  }

  NativeWindow& main_window() {
    WindowConfig c;
    c.label = "main";
    c.size = {400, 300};
    c.position = LogicalPosition{100, 100};
    NativeWindow& w = open(c);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return a window.
    EXPECT_TRUE(
        wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window_for_test(w))); }));
    GdkDisplay* display = gdk_display_get_default();
    // Puts the pointer inside the window, which was asked for at 100,100 with a size of 400x300,
    // so a menu opened at the pointer appears at a known place.
    gdk_device_warp(gdk_seat_get_pointer(gdk_display_get_default_seat(display)),
                    gdk_display_get_default_screen(display), 200, 200);
    return w;
  }

  // `maximized` chooses which items are enabled: true greys Move, Size and Maximise, false greys
  // only Restore.
  static PopupMenu system_menu(bool maximized) {
    return {{PopupMenuItem::item("restore", "Restore", maximized),
             PopupMenuItem::item("move", "Move", !maximized),
             PopupMenuItem::item("size", "Size", !maximized),
             PopupMenuItem::item("minimize", "Minimise"),
             PopupMenuItem::item("maximize", "Maximise", !maximized), PopupMenuItem::divider(),
             PopupMenuItem::item("close", "Close")}};
  }
};

// The layers of `choice` tell three things apart: no answer yet (outer optional empty), a failure
// (Result without a value) and a dismissal (a value holding nullopt). The counter catches a
// callback that runs twice.
struct MenuOutcome {
  int answers = 0;
  std::optional<Result<PopupMenuChoice>> choice;
};

TEST_F(MenuDialogTest, MenuShowsGreyedItemsAndReturnsTheChoiceOnce) {
  run([&] {
    NativeWindow& w = main_window();
    MenuOutcome out;
    w.popup_menu(system_menu(/*maximized=*/true), [&](Result<PopupMenuChoice> choice) {
      ++out.answers;
      out.choice = std::move(choice);
    });
    ASSERT_TRUE(wait_until([] { return open_menu() != nullptr; }));

    struct Shown {
      std::string label;
      bool sensitive;
      bool separator;
    };
    // Labels are copied into std::string because GTK owns the originals. A separator gets an empty
    // label, and its sensitivity is not compared below.
    std::vector<Shown> shown;
    GList* children = gtk_container_get_children(GTK_CONTAINER(open_menu()));
    for (GList* l = children; l; l = l->next) {
      auto* item = GTK_WIDGET(l->data);
      bool separator = GTK_IS_SEPARATOR_MENU_ITEM(item);
      const char* label = separator ? "" : gtk_menu_item_get_label(GTK_MENU_ITEM(item));
      shown.push_back({label, gtk_widget_get_sensitive(item) != FALSE, separator});
    }
    g_list_free(children);
    const Shown expected[] = {{"Restore", true, false},   {"Move", false, false},
                              {"Size", false, false},     {"Minimise", true, false},
                              {"Maximise", false, false}, {"", false, true},
                              {"Close", true, false}};
    // Must stop the test on a mismatch, since the loop indexes `expected` by the size of `shown`.
    ASSERT_EQ(shown.size(), std::size(expected));
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].label, expected[i].label) << i;
      EXPECT_EQ(shown[i].separator, expected[i].separator) << i;
      if (!shown[i].separator) {
        EXPECT_EQ(shown[i].sensitive, expected[i].sensitive) << i;
      }
    }

    // Down, Down: the keyboard skips the greyed items (Restore, then Minimise).
    ASSERT_TRUE(keys({"Down", "Down", "Return"}));
    ASSERT_TRUE(wait_until([&] { return out.answers > 0; }));
    // The wait ends at the first answer; the extra time lets a wrong second one arrive before the
    // count is checked.
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(out.answers, 1);
    ASSERT_TRUE(out.choice->has_value());
    EXPECT_EQ(**out.choice, std::optional<std::string>("minimize"));
    EXPECT_TRUE(wait_until([] { return open_menu() == nullptr; }));
  });
}

TEST_F(MenuDialogTest, DismissedMenuAnswersNoChoice) {
  run([&] {
    NativeWindow& w = main_window();
    MenuOutcome out;
    w.popup_menu(system_menu(false), [&](Result<PopupMenuChoice> choice) {
      ++out.answers;
      out.choice = std::move(choice);
    });
    ASSERT_TRUE(wait_until([] { return open_menu() != nullptr; }));
    ASSERT_TRUE(keys({"Escape"}));
    ASSERT_TRUE(wait_until([&] { return out.answers > 0; }));
    ASSERT_TRUE(out.choice->has_value());
    EXPECT_EQ(**out.choice, std::nullopt);

    // Destroying the window under an open menu dismisses it too.
    MenuOutcome second;
    w.popup_menu(system_menu(false), [&](Result<PopupMenuChoice> choice) {
      ++second.answers;
      second.choice = std::move(choice);
    });
    ASSERT_TRUE(wait_until([] { return open_menu() != nullptr; }));
    // The window reference is dead after this. The outcome is a local that the callback holds by
    // reference, so the test waits for the answer before leaving the scope.
    ASSERT_TRUE(w.destroy().has_value());
    ASSERT_TRUE(wait_until([&] { return second.answers > 0; }));
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(second.answers, 1);
    ASSERT_TRUE(second.choice->has_value());
    EXPECT_EQ(**second.choice, std::nullopt);
  });
}

TEST_F(MenuDialogTest, MenuOverAHiddenWindowIsAnError) {
  run([&] {
    WindowConfig c;
    c.label = "hidden";
    c.visible = false;
    NativeWindow& w = open(c);
    MenuOutcome out;
    w.popup_menu(system_menu(false), [&](Result<PopupMenuChoice> choice) {
      ++out.answers;
      out.choice = std::move(choice);
    });
    // There is no wait here: the error has to be delivered before popup_menu returns.
    ASSERT_EQ(out.answers, 1);
    EXPECT_FALSE(out.choice->has_value());
  });
}

TEST_F(MenuDialogTest, MessageDialogsAnswerWhetherTheAffirmativeButtonWasChosen) {
  run([&] {
    main_window();
    struct Case {
      MessageButtons buttons;
      std::vector<std::string> keys;  // empty: closed by the window manager
      bool expected;
    };
    // Return takes the default button (Yes / Ok); Escape and closing the dialog cancel.
    const Case cases[] = {
        {MessageButtons::yes_no, {"Return"}, true},    {MessageButtons::yes_no, {"Escape"}, false},
        {MessageButtons::ok_cancel, {"Return"}, true}, {MessageButtons::ok_cancel, {}, false},
        {MessageButtons::ok, {"Return"}, true},
    };
    for (const auto& c : cases) {
      MessageDialogOptions options;
      options.title = "Restart needed";
      options.message = "Restart now?";
      options.buttons = c.buttons;
      options.kind = MessageKind::warning;
      options.parent_label = "main";
      int answers = 0;
      // Starts as the opposite of what is expected, so a callback that never sets it cannot pass.
      bool answer = !c.expected;
      backend_->dialogs().show_message(options, [&](bool yes) {
        ++answers;
        answer = yes;
      });
      ASSERT_TRUE(wait_until([] { return open_dialog() != nullptr; }));
      GtkWidget* dialog = open_dialog();
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Restart needed");
      // Shows that the label "main" was resolved to the real GTK window.
      EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)),
                gtk_window_for_test(*host_.windows["main"]));
      if (c.keys.empty()) {
        // Goes through the delete event, as the window manager's close button does, and not
        // through a button of the dialog.
        gtk_window_close(GTK_WINDOW(dialog));
      } else {
        gtk_window_present(GTK_WINDOW(dialog));
        // xdotool types into whichever window has the focus, so keys sent before the dialog is
        // active would be lost to another one.
        ASSERT_TRUE(wait_until([&] { return gtk_window_is_active(GTK_WINDOW(dialog)); }));
        ASSERT_TRUE(keys(c.keys));
      }
      ASSERT_TRUE(wait_until([&] { return answers > 0; }));
      EXPECT_EQ(answer, c.expected) << static_cast<int>(c.buttons);
      // The callback runs before the dialog is destroyed, so `answers` can be set while it is
      // still there. The next case must not find this old dialog.
      ASSERT_TRUE(wait_until([] { return open_dialog() == nullptr; }));
      EXPECT_EQ(answers, 1);
    }
  });
}

TEST_F(MenuDialogTest, FileDialogsReturnTheChosenPathsOrNothing) {
  gchar* folder_raw = g_dir_make_tmp("tavio-dialog-XXXXXX", nullptr);
  ASSERT_NE(folder_raw, nullptr);
  std::string folder = folder_raw;
  g_free(folder_raw);
  std::string existing = folder + "/note.pdf";
  ASSERT_TRUE(g_file_set_contents(existing.c_str(), "%PDF", -1, nullptr));

  run([&] {
    main_window();
    // Open: the default path preselects the file; accepting returns it.
    OpenDialogOptions open_options;
    open_options.title = "Choose a note";
    open_options.filters = {{"PDF", {"pdf"}}};
    open_options.default_path = existing;
    // The outer optional says whether the callback ran and the inner one is its result, so a
    // cancel is an engaged outer holding an empty inner.
    std::optional<std::optional<std::vector<std::string>>> opened;
    backend_->dialogs().show_open(open_options, [&](auto paths) { opened = std::move(paths); });
    ASSERT_TRUE(wait_until([] { return open_dialog() != nullptr; }));
    GtkWidget* dialog = open_dialog();
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_OPEN);
    // The chooser loads its folder in the background and reports the preselected file only
    // afterwards; accepting earlier could return no path.
    ASSERT_TRUE(wait_until([&] {
      gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      bool ready = chosen && existing == chosen;
      g_free(chosen);
      return ready;
    }));
    // Answering destroys the dialog, so `dialog` is stale from here on and is looked up again for
    // the later ones.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(wait_until([&] { return opened.has_value(); }));
    EXPECT_EQ(*opened, std::optional<std::vector<std::string>>({existing}));

    // Cancelled: nothing.
    opened.reset();
    backend_->dialogs().show_open(open_options, [&](auto paths) { opened = std::move(paths); });
    ASSERT_TRUE(wait_until([] { return open_dialog() != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(open_dialog()), GTK_RESPONSE_CANCEL);
    // Works only because `opened` was reset; the first answer would otherwise end this wait at
    // once.
    ASSERT_TRUE(wait_until([&] { return opened.has_value(); }));
    EXPECT_EQ(*opened, std::nullopt);

    // Save: a default path names the folder and the proposed file name.
    SaveDialogOptions save_options;
    save_options.title = "Save the note";
    // The folder exists but letter.pdf does not, so the chooser accepts the name without asking
    // about overwriting.
    save_options.default_path = folder + "/letter.pdf";
    std::optional<std::optional<std::string>> saved;
    backend_->dialogs().show_save(save_options, [&](auto path) { saved = std::move(path); });
    ASSERT_TRUE(wait_until([] { return open_dialog() != nullptr; }));
    dialog = open_dialog();
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SAVE);
    // As a user would: Enter in the name field.
    gtk_window_present(GTK_WINDOW(dialog));
    ASSERT_TRUE(wait_until([&] { return gtk_window_is_active(GTK_WINDOW(dialog)); }));
    // Enter activates the default button, so this also covers show_save making Save the default
    // response.
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(wait_until([&] { return saved.has_value(); }));
    EXPECT_EQ(*saved, std::optional<std::string>(folder + "/letter.pdf"));
  });
  // The file goes first because g_rmdir removes only an empty folder. The save dialog merely
  // returned a path, so there is no letter.pdf to delete.
  g_remove(existing.c_str());
  g_rmdir(folder.c_str());
}

// No button is pressed here: destroying the parent destroys the dialog, and its destroy handler
// supplies the answer. `answer` starts as true so that only a real cancel turns it false.
TEST_F(MenuDialogTest, ADialogWhoseParentGoesAwayAnswersOnceAsCancelled) {
  run([&] {
    NativeWindow& w = main_window();
    MessageDialogOptions options;
    options.message = "Still there?";
    options.buttons = MessageButtons::yes_no;
    options.parent_label = "main";
    int answers = 0;
    bool answer = true;
    backend_->dialogs().show_message(options, [&](bool yes) {
      ++answers;
      answer = yes;
    });
    ASSERT_TRUE(wait_until([] { return open_dialog() != nullptr; }));
    ASSERT_TRUE(w.destroy().has_value());
    ASSERT_TRUE(wait_until([&] { return answers > 0; }));
    // Leaves time for a second answer, for instance from both signals firing, before the count is
    // checked.
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(answer);
    EXPECT_EQ(open_dialog(), nullptr);
  });
}

}  // namespace
}  // namespace tavio::shell::gtk::test
