/*
 * Checks that a module that cannot be loaded gives an error value with a readable message.
 */
#include "app/lib/gtk_module.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace tavio::app {
namespace {

TEST(GtkModule, AMissingOrBrokenModuleIsAClearStartUpFailure) {
  tavio::testing::TempDir folder;
  auto missing = load_gtk_backend({}, folder.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, shell::ErrorKind::backend);
  EXPECT_TRUE(missing.error().message().starts_with("the window system module could not be loaded: "))
      << missing.error().message();
  // The message must name the file, so that a reader can tell which one is absent.
  EXPECT_NE(missing.error().message().find("tavio-gtk.so"), std::string::npos);

  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the load.
  std::ofstream(folder.path() / "tavio-gtk.so") << "not a shared object";
  auto broken = load_gtk_backend({}, folder.path());
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().message().starts_with("the window system module could not be loaded: "));
}

}  // namespace
}  // namespace tavio::app
