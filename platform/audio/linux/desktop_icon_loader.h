#pragma once
// Application icons from desktop entries and the hicolor icon theme.
//
// Icon names come from files other programs install, so a name is only ever looked up inside
// the icon folders: anything that is not a plain name (a path, "..", odd characters) gives no
// icon. Only PNG files are read, small and bounded, and decoded before use.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/sessions.h"

namespace tavio::platform::audio::linux_backend {

class DesktopIconLoader final : public ProcessIconLoader {
 public:
  // `data_dirs` in precedence order (the XDG data home first, then the XDG data dirs).
  explicit DesktopIconLoader(std::vector<std::filesystem::path> data_dirs);
  // From XDG_DATA_HOME (default ~/.local/share) and XDG_DATA_DIRS (default
  // /usr/local/share:/usr/share).
  static std::vector<std::filesystem::path> data_dirs_from_environment();

  std::optional<RgbaImage> small_icon(const std::filesystem::path& exe_path) override;

  // The icon name a desktop entry names for an executable's file name, if any.
  std::optional<std::string> icon_name_for(std::string_view exe_file_name) const;

 private:
  std::optional<RgbaImage> load_named_icon(const std::string& name) const;
  std::vector<std::filesystem::path> data_dirs_;
};

// A desktop entry's Icon value made into a plain icon name, or nothing when it is not one.
std::optional<std::string> plain_icon_name(std::string_view value);

}  // namespace tavio::platform::audio::linux_backend
