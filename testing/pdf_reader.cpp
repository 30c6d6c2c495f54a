#include "testing/pdf_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

extern char** environ;

namespace tavio::testing {
namespace {

// Runs a tool (no shell) and gives its standard output; a test failure when it fails.
std::string run_tool(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for " << argv[0];
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
  }
  ::close(fds[0]);
  int status = 0;
  if (rc == 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << argv[0] << " failed on " << argv.back();
    return {};
  }
  return out;
}

}  // namespace

std::string pdf_info(const std::filesystem::path& pdf) {
  return run_tool({"pdfinfo", pdf.string()});
}

std::string pdf_text(const std::filesystem::path& pdf, int page) {
  std::vector<std::string> argv = {"pdftotext", "-enc", "UTF-8"};
  if (page > 0) argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
  argv.insert(argv.end(), {pdf.string(), "-"});
  return run_tool(argv);
}

std::size_t GreyPage::dark_pixels(double from, double to) const {
  std::size_t dark = 0;
  const int first = static_cast<int>(from * height);
  const int last = static_cast<int>(to * height);
  for (int y = first; y < last && y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x)] < 128) {
        ++dark;
      }
    }
  }
  return dark;
}

GreyPage render_page(const std::filesystem::path& pdf, int page,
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
  if (!in || magic != "P5" || max != 255 || out.width <= 0 || out.height <= 0) {
    ADD_FAILURE() << "pdftoppm wrote no 8-bit grey map for " << pdf;
    return {};
  }
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  in.read(reinterpret_cast<char*>(out.pixels.data()),
          static_cast<std::streamsize>(out.pixels.size()));
  return out;
}

}  // namespace tavio::testing
