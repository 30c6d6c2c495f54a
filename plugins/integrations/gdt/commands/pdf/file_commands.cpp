/*
 * Answers two UI commands that each take a path: one checks a logo image, the other opens an
 * existing PDF in the desktop's viewer. Both read the argument first, move the blocking file work
 * to spawn_blocking and answer once it has ended. A logo that fails the check still resolves, with
 * a record that says why, while a file that can't be opened rejects the call.
 */
#include "plugins/integrations/gdt/commands/pdf/file_commands.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "base/utf8.h"
#include "net/url.h"
#include "plugins/integrations/common/call_args.h"
#include "plugins/integrations/gdt/api/pdf/logo_check.h"
#include "plugins/integrations/gdt/commands/pdf/pdf_services.h"
#include "runtime/runtime.h"

namespace tavio::gdt {
namespace {

// xdg-open returns once the handler runs, or stays while a viewer it started in the
// foreground is open; either way the file is open by then.
constexpr auto kOpenDeadline = std::chrono::seconds(5);

// Folds ASCII case only, so Brief.PDF passes; README has an empty extension and stops at the size
// test.
bool is_pdf_extension(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() != 4 || !utf8::is_valid(ext)) return false;
  std::string lower = ext;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == ".pdf";
}

}  // namespace

std::string file_uri(const std::filesystem::path& absolute) {
  std::string uri = "file://";
  for (const auto& part : absolute.relative_path()) {
    uri += '/';
    uri += net::percent_encode(part.native());
  }
  return uri;
}

std::expected<void, GdtError> open_pdf_file(shell::ProcessLauncher& launcher,
                                            const std::filesystem::path& path) {
  std::error_code ec;
  // canonical needs the file to exist and follows links, so the extension test and the handler
  // both see the real target, and file_uri gets an absolute path.
  const auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(GdtError::PdfError{"Invalid path: " + ec.message()});
  if (!is_pdf_extension(resolved)) {
    return std::unexpected(GdtError::PdfError{"Only PDF files can be opened"});
  }
  auto ran = launcher.run_handing_off({"xdg-open", file_uri(resolved)}, kOpenDeadline);
  if (!ran)
    return std::unexpected(GdtError::PdfError{"Failed to open file: " + ran.error().message()});
  // The exit code counts only when xdg-open ended within the deadline; a timed-out run is a
  // success.
  if (!ran->timed_out && ran->exit_code != 0) {
    return std::unexpected(GdtError::PdfError{
        fmt::format("Failed to open file: xdg-open exited with code {}", ran->exit_code)});
  }
  return {};
}

boost::asio::awaitable<void> validate_gdt_logo(shell::Call call) {
  integrations::CallArgs args(call);
  auto path = args.text("path");
  if (!path) {
    call.reject(std::move(path).error());
    co_return;
  }
  auto fs = call.app.try_state<FileSystem>();
  // Decoding reads the whole image: off the threads that drive tasks.
  auto check = [fs, file = std::filesystem::path(*path)] { return validate_logo_file(*fs, file); };
  auto ended = co_await call.app.runtime().spawn_blocking(std::move(check));
  const LogoValidationResult result =
      ended ? *ended
            : LogoValidationResult::invalid("Failed to load image: " + ended.error().to_string());
  call.resolve_ordered(to_json(result));
}

boost::asio::awaitable<void> open_file(shell::Call call) {
  integrations::CallArgs args(call);
  auto path = args.text("path");
  if (!path) {
    call.reject(std::move(path).error());
    co_return;
  }
  auto launcher = call.app.try_state<GdtPdfServices>()->launcher;
  auto open = [launcher, file = std::filesystem::path(*path)] {
    return open_pdf_file(*launcher, file);
  };
  auto ended = co_await call.app.runtime().spawn_blocking(std::move(open));
  // Two layers: the outer result says whether the job ran to its end, the inner one what
  // open_pdf_file answered.
  if (!ended) {
    call.reject_ordered(
        GdtError(GdtError::PdfError{"Failed to open file: " + ended.error().to_string()})
            .serialize());
    co_return;
  }
  if (!*ended) {
    call.reject_ordered(ended->error().serialize());
    co_return;
  }
  call.resolve(nullptr);
}

}  // namespace tavio::gdt
