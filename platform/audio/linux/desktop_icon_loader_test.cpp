/*
 * Runs the icon loader against a temporary data directory filled with desktop entries and PNG
 * files, and checks the name filter and the PNG codec directly. The fixture writes the files, a
 * fresh loader reads them, and the size or first pixel of the result tells which file was chosen.
 */
#include "platform/audio/linux/desktop_icon_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/png_codec.h"

namespace tavio::platform::audio::linux_backend {
namespace {

// The process id and test name in the path keep tests that run side by side apart. The folder is
// created before each test body and removed with everything in it afterwards.
class IconFolders : public ::testing::Test {
 protected:
  IconFolders()
      : root_(std::filesystem::temp_directory_path() /
              ("tavio_icons_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(root_ / "share/applications");
  }
  ~IconFolders() override { std::filesystem::remove_all(root_); }

  void desktop(const std::string& file, const std::string& body) {
    // Opening truncates, so writing the same file name again replaces the entry. The temporary
    // stream closes at the end of the statement, so the text is on disk before a loader looks.
    std::ofstream(root_ / "share/applications" / file) << "[Desktop Entry]\n" << body;
  }
  void icon(const std::filesystem::path& relative, std::uint32_t size, std::uint8_t red) {
    std::filesystem::create_directories((root_ / relative).parent_path());
    RgbaImage image{size, size, std::vector<std::uint8_t>(size * size * 4, 255)};
    // All other bytes are 255; this first one marks the image so a test can recognise it.
    image.pixels[0] = red;
    auto png = image::encode_png(image);
    ASSERT_TRUE(png);
    std::ofstream(root_ / relative, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }
  DesktopIconLoader loader() { return DesktopIconLoader({root_ / "share"}); }

  std::filesystem::path root_;
};

TEST_F(IconFolders, DesktopEntryNamesTheThemeIcon) {
  // The file's stem is org.example.Player, not player, so only the Exec line can make the match.
  desktop("org.example.Player.desktop", "Exec=env GDK_BACKEND=x11 /opt/player/bin/player %U\nIcon=org.example.Player\n");
  icon("share/icons/hicolor/32x32/apps/org.example.Player.png", 32, 7);
  icon("share/icons/hicolor/16x16/apps/org.example.Player.png", 16, 9);
  auto image = loader().small_icon("/opt/player/bin/player");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 16u);  // the smallest size wins
  EXPECT_EQ(image->pixels[0], 9);
}

TEST_F(IconFolders, WithoutAnEntryTheExecutableNameIsTried) {
  // No desktop entry exists here, so "tool" comes from the executable's path and is found through
  // the pixmaps folder.
  icon("share/pixmaps/tool.png", 8, 3);
  auto image = loader().small_icon("/usr/bin/tool");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 8u);
  EXPECT_FALSE(loader().small_icon("/usr/bin/other"));
}

TEST_F(IconFolders, IconValuesThatAreNotPlainNamesGiveNoIcon) {
  // A readable PNG outside the icon folders must never be reached through an entry.
  icon("secret.png", 8, 1);
  // Bait for the fallback: had a refused Icon value led to trying the executable's name, "evil"
  // would find this file.
  icon("share/pixmaps/evil.png", 8, 1);
  const std::string outside = (root_ / "secret.png").string();
  // Joined to share/pixmaps unchecked, "../../secret" would reach the PNG above share, and
  // "../pixmaps/evil" would come back to the bait.
  for (const std::string& value :
       {outside, std::string("../../secret"), std::string("../pixmaps/evil"),
        std::string("evil/../../secret")}) {
    desktop("evil.desktop", "Exec=evil\nIcon=" + value + "\n");
    EXPECT_FALSE(loader().small_icon("/usr/bin/evil")) << value;
  }
}

TEST_F(IconFolders, NonPngAndOversizedFilesAreRefused) {
  std::filesystem::create_directories(root_ / "share/pixmaps");
  // Small enough to be read, so it is the decoder that turns it down.
  std::ofstream(root_ / "share/pixmaps/fake.png") << "not a png";
  EXPECT_FALSE(loader().small_icon("/usr/bin/fake"));
  // 512 pixels a side is over the loader's limit of 256.
  icon("share/pixmaps/huge.png", 512, 1);
  EXPECT_FALSE(loader().small_icon("/usr/bin/huge"));
}

TEST(PlainIconName, Table) {
  EXPECT_EQ(plain_icon_name("firefox"), "firefox");
  EXPECT_EQ(plain_icon_name("org.gnome.Totem.png"), "org.gnome.Totem");
  EXPECT_EQ(plain_icon_name("a+b@2x"), "a+b@2x");
  // "a..b" is the one value here that passes both the first-character and the character checks, so
  // it alone exercises the ".." search.
  for (const char* bad : {"", "/usr/share/icons/x.png", "..", "a/b", ".hidden", "-flag",
                          "with space", "a..b"}) {
    EXPECT_EQ(plain_icon_name(bad), std::nullopt) << bad;
  }
}

TEST(PngCodec, RoundTripAndRefusals) {
  RgbaImage image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  auto png = image::encode_png(image);
  ASSERT_TRUE(png);
  auto back = image::decode_png(*png, 16);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 2u);
  EXPECT_EQ(back->pixels, image.pixels);
  // The image is 2 pixels wide, over the limit of 1 passed here.
  EXPECT_FALSE(image::decode_png(*png, 1));
  // A 2x2 RGBA image needs 16 bytes, and only 3 are given.
  EXPECT_FALSE(image::encode_png(RgbaImage{2, 2, {1, 2, 3}}));
  const std::vector<std::uint8_t> junk = {1, 2, 3};
  EXPECT_FALSE(image::decode_png(junk, 16));
}

}  // namespace
}  // namespace tavio::platform::audio::linux_backend
