#include "app/lib/home_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavio::app {
namespace {

// Restores HOME when the test ends.
class SavedHome {
 public:
  SavedHome() {
    if (const char* h = std::getenv("HOME")) saved_ = h;
  }
  ~SavedHome() {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(HomeFolder, AMissingHomeComesFromThePasswordDatabaseOrTheStartIsRefused) {
  SavedHome saved;
  auto lookup = [] { return std::optional<std::string>("/home/from-passwd"); };
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    if (value) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
    ASSERT_TRUE(ensure_home_variable(lookup));
    EXPECT_STREQ(std::getenv("HOME"), "/home/from-passwd");
  }
  // A HOME that is set stays as it is.
  ::setenv("HOME", "/somewhere/else", 1);
  ASSERT_TRUE(ensure_home_variable(lookup));
  EXPECT_STREQ(std::getenv("HOME"), "/somewhere/else");
  // No entry for this user: a clear refusal, and nothing invented.
  ::unsetenv("HOME");
  auto refused = ensure_home_variable([] { return std::optional<std::string>(); });
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("HOME"), std::string::npos);
  EXPECT_EQ(std::getenv("HOME"), nullptr);
  // The real database knows the user running the tests.
  auto real = password_database_home();
  ASSERT_TRUE(real);
  EXPECT_EQ(real->front(), '/');
}

}  // namespace
}  // namespace tavio::app
