/*
 * Lists the monitors of the default display and copies the pixels of one on request.
 * XRandrScreen::monitors reads the layout and one scale over a short-lived connection and hands
 * out XMonitor objects that hold plain values, so they outlive that connection. Their capture goes
 * through grab, which opens a connection of its own and turns the server's image into tightly
 * packed RGBA rows. The geometry is a snapshot: a layout changed later shows up only after
 * monitors is called again.
 */
#include "platform/uia/x11/xrandr_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <bit>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "platform/uia/x11/x11_connection.h"

namespace tavio::platform::uia::x11 {
namespace {

struct Geometry {
  int x = 0;
  int y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
};

// Channel value of `pixel` under `mask`, widened or narrowed to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  // A zero mask has no lowest bit to shift to and would make the divisor below zero.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  unsigned long value = (pixel & mask) >> shift;
  // Wide channels keep their top 8 bits: 10-bit 1023 becomes 255. Narrow ones are stretched so
  // that full stays full: under mask 0xF800 the shift is 11 and the width 5, so 31 gives 255 and
  // 16 gives 131.
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  return static_cast<std::uint8_t>((value * 255) / ((1ul << bits) - 1));
}

std::expected<RgbaImage, std::string> grab(const Geometry& area) {
  auto x = Connection::open();
  if (!x) return std::unexpected(x.error());
  XImage* image = XGetImage(x->display(), x->root(), area.x, area.y, area.width, area.height,
                            AllPlanes, ZPixmap);
  // Read before the null test, since a refused request (an area no longer inside the root window,
  // say) leaves its reason here.
  auto error = x->sync_error();
  if (image == nullptr) return std::unexpected(error.value_or("XGetImage returned no image"));
  RgbaImage out;
  out.width = area.width;
  out.height = area.height;
  out.pixels.resize(std::size_t{area.width} * area.height * 4);
  // With this layout a pixel lies in memory as blue, green, red, padding, so bytes can be swapped
  // directly; other layouts take the slower XGetPixel path with the image's masks.
  const bool common = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
                      image->green_mask == 0xFF00 && image->blue_mask == 0xFF &&
                      image->byte_order == LSBFirst;
  for (std::uint32_t row = 0; row < area.height; ++row) {
    std::uint8_t* to = out.pixels.data() + std::size_t{row} * area.width * 4;
    if (common) {
      // Source rows advance by bytes_per_line, which may include padding; output rows are exactly
      // width * 4 bytes.
      const auto* from = reinterpret_cast<const std::uint8_t*>(image->data) +
                         std::size_t{row} * static_cast<std::size_t>(image->bytes_per_line);
      for (std::uint32_t col = 0; col < area.width; ++col, from += 4, to += 4) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = 255;
      }
      continue;
    }
    for (std::uint32_t col = 0; col < area.width; ++col, to += 4) {
      const unsigned long pixel = XGetPixel(image, static_cast<int>(col), static_cast<int>(row));
      to[0] = channel(pixel, image->red_mask);
      to[1] = channel(pixel, image->green_mask);
      to[2] = channel(pixel, image->blue_mask);
      to[3] = 255;
    }
  }
  XDestroyImage(image);
  return out;
}

class XMonitor final : public Monitor {
 public:
  XMonitor(Geometry geometry, float scale) : geometry_(geometry), scale_(scale) {}
  std::expected<bool, std::string> is_primary() const override { return geometry_.primary; }
  std::expected<float, std::string> scale_factor() const override { return scale_; }
  std::expected<std::uint32_t, std::string> width() const override { return geometry_.width; }
  std::expected<std::uint32_t, std::string> height() const override { return geometry_.height; }
  std::expected<RgbaImage, std::string> capture() const override { return grab(geometry_); }

 private:
  Geometry geometry_;
  float scale_;
};

// The resource string belongs to the display and is not freed here. A setting of 120 gives 1.25;
// an absent, unreadable, zero or negative one gives 1.0.
float scale_of(Display* display) {
  const char* resources = XResourceManagerString(display);
  if (resources == nullptr) return 1.0f;
  auto dpi = xft_dpi(resources);
  if (!dpi || *dpi <= 0) return 1.0f;
  return static_cast<float>(*dpi / 96.0);
}

}  // namespace

std::optional<double> xft_dpi(std::string_view resources) {
  constexpr std::string_view kKey = "Xft.dpi:";
  std::size_t at = 0;
  while (at < resources.size()) {
    std::size_t end = resources.find('\n', at);
    if (end == std::string_view::npos) end = resources.size();
    std::string_view line = resources.substr(at, end - at);
    // May step one past the end after a last line without a newline; the loop condition then stops
    // before substr is called again.
    at = end + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    double value = 0;
    auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    // The first line with the key decides, so a bad number ends the search. Text after a valid
    // number is ignored.
    if (ec != std::errc() || ptr == line.data()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::expected<std::vector<std::shared_ptr<Monitor>>, std::string> XRandrScreen::monitors() {
  auto x = Connection::open();
  if (!x) return std::unexpected(x.error());
  const float scale = scale_of(x->display());
  std::vector<std::shared_ptr<Monitor>> out;
  int event_base = 0, error_base = 0;
  // Without the extension no further RandR request may be made, so the default screen's size
  // stands in.
  if (!XRRQueryExtension(x->display(), &event_base, &error_base)) {
    const int screen = DefaultScreen(x->display());
    Geometry whole{0, 0, static_cast<std::uint32_t>(DisplayWidth(x->display(), screen)),
                   static_cast<std::uint32_t>(DisplayHeight(x->display(), screen)), true};
    out.push_back(std::make_shared<XMonitor>(whole, scale));
    return out;
  }
  int count = 0;
  XRRMonitorInfo* list = XRRGetMonitors(x->display(), x->root(), True, &count);
  // The list is fetched before the error is known, so this path has to free it too.
  if (auto error = x->sync_error()) {
    if (list != nullptr) XRRFreeMonitors(list);
    return std::unexpected(*error);
  }
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = list[i];
    // Skipping empty sizes also keeps a negative one from turning into a huge unsigned width.
    if (m.width <= 0 || m.height <= 0) continue;
    out.push_back(std::make_shared<XMonitor>(
        Geometry{m.x, m.y, static_cast<std::uint32_t>(m.width),
                 static_cast<std::uint32_t>(m.height), m.primary != 0},
        scale));
  }
  if (list != nullptr) XRRFreeMonitors(list);
  return out;
}

}  // namespace tavio::platform::uia::x11
