#include "app/audio/windows_audio_sessions/icon_data_url.h"

#include <openssl/evp.h>

#include "base/png_codec.h"

namespace tavio::app::audio {

std::optional<std::string> icon_data_url(const platform::audio::RgbaImage& image) {
  auto png = image::encode_png(image);
  if (!png) return std::nullopt;
  std::string encoded(4 * ((png->size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), png->data(),
                                static_cast<int>(png->size()));
  if (n < 0) return std::nullopt;
  encoded.resize(static_cast<std::size_t>(n));
  return "data:image/png;base64," + encoded;
}

}  // namespace tavio::app::audio
