/*
 * Converts between RgbaImage and PNG bytes in memory through libpng's simplified interface. Each
 * direction fills a zeroed png_image with the version, and a failing libpng call comes back as the
 * text in its message field.
 */
#include "base/png_codec.h"

#include <png.h>

#include <cstring>

namespace tavio::image {

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return std::unexpected("empty image");
  // The product is formed in size_t: in 32 bits, 65536 x 65536 would wrap to 0.
  if (image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return std::unexpected("pixel buffer does not match the image size");
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only stores the needed byte count in `size`; the second call writes
  // into a buffer of that size.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    std::string why = png.message;
    png_image_free(&png);
    return std::unexpected(why);
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    std::string why = png.message;
    png_image_free(&png);
    return std::unexpected(why);
  }
  out.resize(size);
  return out;
}

std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes,
                                                 std::uint32_t max_dimension) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  // Reads just the header, so the limits below are checked before pixel memory is allocated.
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    std::string why = png.message;
    png_image_free(&png);
    return std::unexpected(why);
  }
  if (png.width == 0 || png.height == 0 || png.width > max_dimension ||
      png.height > max_dimension) {
    png_image_free(&png);
    return std::unexpected("image size out of bounds");
  }
  // Must follow the header read, which sets the file's own format, and precede PNG_IMAGE_SIZE,
  // which depends on it: 100 x 50 in RGBA needs 20000 bytes.
  png.format = PNG_FORMAT_RGBA;
  RgbaImage image{png.width, png.height, {}};
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    std::string why = png.message;
    png_image_free(&png);
    return std::unexpected(why);
  }
  return image;
}

}  // namespace tavio::image
