#pragma once
// Test helper: reads a written PDF back through poppler-utils (pdfinfo, pdftotext, pdftoppm),
// so tests check what a viewer shows rather than what the writer was asked to draw.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/process_launcher.h"

namespace tavio::gdt::testing {

inline std::string run_tool(const std::vector<std::string>& argv) {
  shell::SystemLauncher launcher;
  auto ran = launcher.run(argv, std::chrono::seconds(30));
  if (!ran || ran->exit_code != 0) {
    ADD_FAILURE() << argv[0] << " failed on " << argv.back();
    return {};
  }
  return ran->output;
}

inline std::string pdf_info(const std::filesystem::path& pdf) {
  return run_tool({"pdfinfo", pdf.string()});
}

// The text of one page (1-based), or of all pages when `page` is 0.
inline std::string pdf_text(const std::filesystem::path& pdf, int page = 0) {
  std::vector<std::string> argv = {"pdftotext", "-enc", "UTF-8"};
  if (page > 0) {
    argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
  }
  argv.insert(argv.end(), {pdf.string(), "-"});
  return run_tool(argv);
}

// A page rendered in grey levels (0 black, 255 white).
struct GreyPage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  // Pixels darker than mid-grey in the rows [from, to) measured from the top, as a fraction of
  // the page height.
  std::size_t dark_pixels(double from, double to) const {
    std::size_t dark = 0;
    const int first = static_cast<int>(from * height);
    const int last = static_cast<int>(to * height);
    for (int y = first; y < last && y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (pixels[static_cast<std::size_t>(y * width + x)] < 128) ++dark;
      }
    }
    return dark;
  }
};

inline GreyPage render_page(const std::filesystem::path& pdf, int page,
                            const std::filesystem::path& work_folder) {
  const auto prefix = work_folder / "page";
  (void)run_tool({"pdftoppm", "-gray", "-r", "72", "-singlefile", "-f", std::to_string(page), "-l",
                  std::to_string(page), pdf.string(), prefix.string()});
  std::ifstream in(prefix.string() + ".pgm", std::ios::binary);
  GreyPage out;
  std::string magic;
  int max = 0;
  in >> magic >> out.width >> out.height >> max;
  in.get();
  if (magic != "P5" || max != 255) {
    ADD_FAILURE() << "pdftoppm wrote no 8-bit grey map";
    return {};
  }
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  in.read(reinterpret_cast<char*>(out.pixels.data()), static_cast<std::streamsize>(out.pixels.size()));
  return out;
}

}  // namespace tavio::gdt::testing
