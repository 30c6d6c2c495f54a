/*
 * Tests the shortcut from XML text to host name, and then the file lookup with real files in a
 * temporary home. The lookup depends on process-wide environment variables, so the last test sets
 * them through guard objects that restore them when they go out of scope.
 */
#include "plugins/integrations/genie/models/database_shortcut.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "testing/temp_home.h"

namespace tavio::genie {
namespace {

TEST(DatabaseShortcutTest, ServerPathOfTheRoot) {
  struct Case {
    const char* xml;
    std::optional<std::string> server_path;
  };
  // Only an attribute of the root spelled `server_path` counts: an upper-case name, a child
  // element and a child's attribute all leave the value absent. An empty attribute stays present
  // and empty. Entities are decoded, so `&#58;` and `&#x41;` become a colon and the letter A.
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<database_shortcut "
       "structure_opening_mode=\"1\" server_path=\"genie-db.local:19812\" "
       "database_name=\"Genie\"><x server_path=\"other:1\"/>text</database_shortcut>",
       "genie-db.local:19812"},
      {"<anything server_path=\"\"/>", ""},
      {"<link SERVER_PATH=\"a:1\"><server_path>b:2</server_path></link>", std::nullopt},
      {"<link><child server_path=\"a:1\"/></link>", std::nullopt},
      {"<link server_path=\"a&amp;b:1&#58;&#x41;\"/>", "a&b:1:A"},
      {"<link server_path='10.0.0.5:19813'/>", "10.0.0.5:19813"},
  };
  for (const auto& c : cases) {
    auto shortcut = DatabaseShortcut::deserialize(c.xml);
    ASSERT_TRUE(shortcut) << c.xml << ": " << shortcut.error();
    EXPECT_EQ(shortcut->server_path, c.server_path) << c.xml;
  }
}

TEST(DatabaseShortcutTest, UnreadableDocuments) {
  // The unknown entity `&nbsp;` fails although the document around it is well formed, because XML
  // does not predefine it. A second root element fails as well.
  const char* cases[] = {
      "",
      "server_path=a:1",
      "<link server_path=\"a:1\"><open></link>",
      "<link server_path=\"a:1\">",
      "<link server_path=\"&nbsp;\"/>",
      "<link server_path=\"a:1\"/><second/>",
  };
  for (const char* xml : cases) EXPECT_FALSE(DatabaseShortcut::deserialize(xml)) << xml;
}

TEST(DatabaseShortcutTest, HostTakenBeforeTheFirstColon) {
  struct Case {
    std::optional<std::string> server_path;
    std::optional<std::string> host;  // nothing: refused
  };
  // The first colon ends the host, so ":extra" is dropped with the port. No path, an empty path
  // and a bare port all mean "localhost". The rest are refused for a character outside letters,
  // digits and hyphens, for a leading hyphen, or for an empty label.
  const Case cases[] = {
      {"genie-db.local:19812", "genie-db.local"},
      {"10.0.0.5:19813:extra", "10.0.0.5"},
      {"server", "server"},
      {std::nullopt, "localhost"},
      {"", "localhost"},
      {":19812", "localhost"},
      {"evil.example@attacker:1", std::nullopt},
      {"host/path:1", std::nullopt},
      {"ho st:1", std::nullopt},
      {"-bad.example:1", std::nullopt},
      {"a..b:1", std::nullopt},
      {"[::1]:19812", std::nullopt},
  };
  for (const auto& c : cases) {
    auto host = genie_host_of(DatabaseShortcut{c.server_path});
    if (c.host) {
      ASSERT_TRUE(host) << c.server_path.value_or("(none)");
      EXPECT_EQ(*host, *c.host);
    } else {
      ASSERT_FALSE(host) << c.server_path.value_or("(none)");
      EXPECT_EQ(host.error().kind(), GenieError::Kind::InvalidInput);
    }
  }
}

// Names another shortcut file (or none) while it lives and puts the previous value back.
class LinkFileVariable {
 public:
  explicit LinkFileVariable(const std::optional<std::filesystem::path>& file) {
    // The old value is copied into a string, because the pointer from getenv may no longer be
    // valid once the variable changes.
    if (const char* old = std::getenv(kName)) saved_ = old;
    if (file) {
      setenv(kName, file->c_str(), 1);
    } else {
      unsetenv(kName);
    }
  }
  ~LinkFileVariable() {
    // A variable that was not set before is removed again rather than left as an empty string.
    if (saved_) {
      setenv(kName, saved_->c_str(), 1);
    } else {
      unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "TAVIO_GENIE_LINK_FILE";
  std::optional<std::string> saved_;
};

TEST(DatabaseShortcutTest, FileUnderHomeOrNamedByTheEnvironment) {
  tavio::testing::TempHome home;
  // A value inherited from the environment would win over the home directory, so it is taken out
  // for the first half of the test.
  LinkFileVariable none(std::nullopt);
  auto in_home = home.home() / "Genie/Client/Database/EnginedServer.4DLink";
  std::filesystem::create_directories(in_home.parent_path());
  // The unnamed stream is destroyed at the end of the statement, which closes the file before it
  // is read below.
  std::ofstream(in_home) << "<database_shortcut server_path=\"db.practice.lan:19812\"/>";
  auto other = home.root() / "Other.4DLink";
  // This file exists and opens but holds broken XML, so the failure below comes from parsing and
  // not from reading.
  std::ofstream(other) << "<broken";

  auto path = database_shortcut_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, in_home);
  auto shortcut = read_database_shortcut(*path);
  ASSERT_TRUE(shortcut);
  EXPECT_EQ(genie_host_of(*shortcut).value_or("?"), "db.practice.lan");

  {
    // Nested inside `none`, this guard saves the unset state and returns to it at the end of the
    // block.
    LinkFileVariable named(other);
    path = database_shortcut_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, other);
    auto broken = read_database_shortcut(*path);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), GenieError::Kind::XmlDeserialize);
  }
  // A file that cannot be opened is reported as Internal, which sets it apart from the
  // XmlDeserialize above.
  auto missing = read_database_shortcut(home.root() / "none.4DLink");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), GenieError::Kind::Internal);
}

}  // namespace
}  // namespace tavio::genie
