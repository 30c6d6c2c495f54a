/*
 * Decides whether a file can be used as a logo and reports its size and format. The checks run
 * from cheap to costly: metadata, image header, a read with a size limit, and last the full
 * decoding with gdk-pixbuf. Each helper passes its failure up as text, and validate_logo_file
 * turns it into the result. On a load failure the log line gets the full path and the breadcrumb a
 * redacted one.
 */
#include "plugins/integrations/gdt/api/pdf/logo_check.h"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <memory>
#include <string>

#include "base/log.h"
#include "base/utf8.h"
#include "plugins/integrations/gdt/breadcrumbs.h"
#include "plugins/integrations/gdt/encoding/file_names.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kLogoCheckTarget = "gdt::pdf";
constexpr std::string_view kCategory = "gdt.pdf";

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct LoaderDeleter {
  void operator()(GdkPixbufLoader* loader) const { g_object_unref(loader); }
};

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

// Takes ownership of the error and frees it on return, after its message has been copied. A null
// error or message gives "unknown error".
std::string take_message(GError* raw) {
  std::unique_ptr<GError, ErrorDeleter> error(raw);
  return error && error->message ? std::string(error->message) : std::string("unknown error");
}

// Decodes from the bytes rather than the path, so the decoder's messages never carry the path.
std::expected<Size, std::string> decode(std::string_view bytes) {
  std::unique_ptr<GdkPixbufLoader, LoaderDeleter> loader(gdk_pixbuf_loader_new());
  GError* error = nullptr;
  // The loader has to be closed even after a failed write, since gdk-pixbuf complains when an open
  // one is released. The close error is discarded so that the write error is the one reported.
  if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                               bytes.size(), &error)) {
    (void)gdk_pixbuf_loader_close(loader.get(), nullptr);
    return std::unexpected(take_message(error));
  }
  // Closing tells the decoder that no more data will come, so a truncated image may fail only
  // here.
  if (!gdk_pixbuf_loader_close(loader.get(), &error)) return std::unexpected(take_message(error));
  // The loader owns this picture, so it is not released here and its size is read while the loader
  // still exists.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr) return std::unexpected(std::string("the image holds no picture"));
  return Size{static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf)),
              static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf))};
}

// The header's size and kind, read before the pixels; a vector image is refused since only
// raster images are placed.
std::expected<void, std::string> check_header(const std::filesystem::path& path) {
  gint width = 0;
  gint height = 0;
  // The returned format belongs to gdk-pixbuf and must not be freed.
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
  if (format == nullptr) return {};  // unknown here: the decoder gives the reason
  if (gdk_pixbuf_format_is_scalable(format)) {
    return std::unexpected(std::string("vector images cannot be used as a logo"));
  }
  // The limit itself is allowed: a side of 8192 passes and one of 8193 is refused.
  if (width > static_cast<gint>(kMaxLogoSide) || height > static_cast<gint>(kMaxLogoSide)) {
    return std::unexpected(fmt::format("the image is {} x {} pixels, more than {} on a side", width,
                                       height, kMaxLogoSide));
  }
  return {};
}

std::expected<Size, std::string> load(FileSystem& fs, const std::filesystem::path& path) {
  if (auto header = check_header(path); !header) return std::unexpected(header.error());
  // Reads one byte more than allowed, which tells a file of exactly 64 MiB from a larger one
  // without loading the rest.
  auto bytes = fs.read_prefix(path, kMaxLogoBytes + 1);
  if (!bytes) return std::unexpected(bytes.error().message);
  if (bytes->size() > kMaxLogoBytes) {
    return std::unexpected(fmt::format("the file is larger than {} MiB", kMaxLogoBytes >> 20));
  }
  return decode(*bytes);
}

// Uses the file name alone, not the decoded content: "Logo.Png" gives "PNG". A name without an
// extension, with a bare dot at its end, or with an extension that is not valid UTF-8 gives
// nothing.
std::optional<std::string> format_of(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() < 2 || !utf8::is_valid(ext)) return std::nullopt;
  std::string upper = ext.substr(1);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

// Existence and file type come first so that they get messages of their own; later failures share
// the "Failed to load image" prefix.
LogoValidationResult validate_logo_file(FileSystem& fs, const std::filesystem::path& path) {
  auto meta = fs.metadata(path);
  if (!meta) return LogoValidationResult::invalid("File does not exist");
  if (meta->type != FileType::regular) return LogoValidationResult::invalid("Path is not a file");
  auto size = load(fs, path);
  if (!size) {
    TAVIO_WARN(kLogoCheckTarget, "Logo validation failed, path={}, error={}", path.string(), size.error());
    add_breadcrumb(kCategory, log::Level::warn,
                   fmt::format("Logo validation failed {}: {}", redact_path(path), size.error()));
    return LogoValidationResult::invalid("Failed to load image: " + size.error());
  }
  auto format = format_of(path);
  TAVIO_DEBUG(kLogoCheckTarget, "Logo validated, width={}, height={}, format={}", size->width, size->height,
              format ? *format : std::string("none"));
  // The format can be absent in a valid result, because the name does not have to have an
  // extension.
  return {true, size->width, size->height, std::move(format), std::nullopt};
}

}  // namespace tavio::gdt
