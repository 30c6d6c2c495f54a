// The X11 clipboard between two clients on the test display: one writes and serves, the other
// reads; a take-over by the second ends the first's ownership.

#include "platform/clipboard/x11/x11_clipboard.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavio::platform::clipboard {
namespace {

TEST(X11Clipboard, TextWrittenByOneClientIsReadByAnother) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  auto writer = open_x11_clipboard();
  auto reader = open_x11_clipboard();
  ASSERT_TRUE(writer && reader);
  const std::string text = "Blutdruck 120/80 — ok 😀";
  ASSERT_TRUE(set_clipboard_text(*writer, text, thread_pause()));
  auto read = reader->read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, text);
  EXPECT_FALSE(read->other_formats);

  // The reader takes the selection over: the writer no longer answers with its old text.
  ASSERT_TRUE(reader->write_text("second"));
  std::string seen;
  for (int i = 0; i < 50; ++i) {
    auto now = writer->read();
    ASSERT_TRUE(now);
    seen = now->text.value_or("");
    if (seen == "second") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(seen, "second");
  ASSERT_TRUE(reader->clear());
  auto empty = writer->read();
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->text);
}

}  // namespace
}  // namespace tavio::platform::clipboard
