/*
 * Runs validate_logo_file on real files in a temporary folder, with PNG images made on the spot.
 * One test compares outcomes by file, the other checks which output may contain the file's name.
 */
#include "plugins/integrations/gdt/api/pdf/logo_check.h"

#include <gtest/gtest.h>

#include "base/png_codec.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "testing/log_capture.h"

namespace tavio::gdt {
namespace {

using testing::TempFolder;

// Fills four bytes per pixel, so 40 x 12 needs 1,920 bytes. The width is widened first so that the
// product is not computed in 32 bits.
std::string png(std::uint32_t width, std::uint32_t height) {
  image::RgbaImage img;
  img.width = width;
  img.height = height;
  img.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0x80);
  auto bytes = image::encode_png(img);
  return std::string(bytes->begin(), bytes->end());
}

TEST(LogoCheck, OutcomesByFile) {
  TempFolder folder;
  auto fs = real_file_system();
  folder.write("logo.png", png(40, 12));
  folder.write("logo", png(3, 2));
  folder.write("Logo.Png", png(5, 5));
  folder.write("text.png", "not an image at all");
  // One pixel over the limit on one side only, which keeps the image small while still failing the
  // header check.
  folder.write("huge.png", png(kMaxLogoSide + 1, 1));
  std::filesystem::create_directory(folder.path() / "folder.png");
  std::filesystem::create_symlink(folder.path() / "logo.png", folder.path() / "link.png");
  struct Case {
    std::string name;
    std::string json;
  };
  // Whole JSON texts are compared, so the null fields count too. "logo" holds a proper PNG but has
  // a null format, since the format comes from the extension.
  const Case cases[] = {
      {"logo.png", R"({"valid":true,"width":40,"height":12,"format":"PNG","error":null})"},
      {"Logo.Png", R"({"valid":true,"width":5,"height":5,"format":"PNG","error":null})"},
      {"logo", R"({"valid":true,"width":3,"height":2,"format":null,"error":null})"},
      {"link.png", R"({"valid":true,"width":40,"height":12,"format":"PNG","error":null})"},
      {"missing.png",
       R"({"valid":false,"width":null,"height":null,"format":null,"error":"File does not exist"})"},
      {"folder.png",
       R"({"valid":false,"width":null,"height":null,"format":null,"error":"Path is not a file"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(validate_logo_file(*fs, folder.path() / c.name)).dump(), c.json) << c.name;
  }
  // The reason for text.png is worded by the decoder, so only the fixed prefix is checked for both
  // files.
  for (std::string_view bad : {"text.png", "huge.png"}) {
    const auto result = validate_logo_file(*fs, folder.path() / bad);
    EXPECT_FALSE(result.valid) << bad;
    ASSERT_TRUE(result.error.has_value());
    EXPECT_TRUE(result.error->starts_with("Failed to load image: ")) << *result.error;
    EXPECT_FALSE(result.width.has_value());
  }
  EXPECT_NE(validate_logo_file(*fs, folder.path() / "huge.png").error->find("8193 x 1 pixels"),
            std::string::npos);
}

TEST(LogoCheck, DecodingFailureIsLoggedInFullAndSentRedacted) {
  TempFolder folder;
  auto fs = real_file_system();
  const auto path = folder.write("Praxis_Mueller.png", "plain text");
  // Starts capturing before the validation, so that its log line and its breadcrumb are both
  // recorded.
  tavio::testing::LogCapture logs;
  const auto result = validate_logo_file(*fs, path);
  ASSERT_FALSE(result.valid);
  bool logged = false;
  bool breadcrumb = false;
  for (const auto& r : logs.records()) {
    if (r.target == "gdt::pdf" &&
        r.message.starts_with("Logo validation failed, path=" + path.string())) {
      logged = true;
    }
    // Breadcrumbs show up in the capture as records with a target of their own. Here the extension
    // may remain but the name may not.
    if (r.target == "crash::breadcrumb") {
      breadcrumb = true;
      EXPECT_TRUE(r.message.starts_with("Logo validation failed <redacted>.png: ")) << r.message;
      EXPECT_EQ(r.message.find("Mueller"), std::string::npos) << r.message;
    }
  }
  // Without these flags the test would pass if neither record had been written, as the checks in
  // the loop would never run.
  EXPECT_TRUE(logged && breadcrumb);
  // The decoder's own text carries no path either.
  EXPECT_EQ(result.error->find(folder.path().string()), std::string::npos) << *result.error;
}

}  // namespace
}  // namespace tavio::gdt
