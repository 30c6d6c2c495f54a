#include "plugins/integrations/genie/models/database_shortcut.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "testing/temp_dir.h"

namespace tavio::genie {
namespace {

TEST(DatabaseShortcutTest, ServerPathOfTheRoot) {
  struct Case {
    const char* xml;
    std::optional<std::string> server_path;
  };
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

TEST(DatabaseShortcutTest, FileIsFoundThroughTheEnvironment) {
  tavio::testing::TempDir dir;
  auto file = dir.path() / "Server.4DLink";
  std::ofstream(file) << "<database_shortcut server_path=\"db:1\"/>";

  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home != nullptr ? old_home : "";
  setenv("TAVIO_GENIE_LINK_FILE", file.c_str(), 1);
  auto chosen = database_shortcut_path();
  unsetenv("TAVIO_GENIE_LINK_FILE");
  setenv("HOME", dir.path().c_str(), 1);
  auto default_path = database_shortcut_path();
  setenv("HOME", saved_home.c_str(), 1);

  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, file);
  ASSERT_TRUE(default_path);
  EXPECT_EQ(*default_path, dir.path() / "Genie/Client/Database/EnginedServer.4DLink");

  auto read = read_database_shortcut(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->server_path, "db:1");
  auto missing = read_database_shortcut(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), GenieError::Kind::Internal);
  std::ofstream(file) << "<broken";
  auto broken = read_database_shortcut(file);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), GenieError::Kind::XmlDeserialize);
}

}  // namespace
}  // namespace tavio::genie
