#include "plugins/integrations/genie/commands/instance_url.h"

#include <fmt/format.h>

#include "base/file_text.h"
#include "base/log.h"
#include "base/utf8.h"
#include "net/url.h"
#include "plugins/integrations/genie/api/crash_reports.h"
#include "plugins/integrations/genie/commands/commands.h"
#include "plugins/integrations/genie/commands/frame.h"
#include "plugins/integrations/genie/models/database_shortcut.h"
#include "runtime/runtime.h"

namespace tavio::genie {
namespace {

// The link file's text, or why it could not be read.
std::expected<std::string, std::string> read_link_file(
    const std::optional<std::filesystem::path>& path) {
  if (!path) return std::unexpected("the link file's location is unknown (no home folder)");
  auto bytes = read_file_bytes(*path);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  // Text that is not UTF-8 counts as an unreadable file, so it ends in the fallback and never
  // reaches the parser.
  if (!utf8::is_valid(*bytes)) return std::unexpected("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

// Between double quotes, with backslashes and quotes escaped.
std::string quoted(const std::string& text) {
  // For example, C:\a comes out as "C:\\a", quotes included.
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

void fall_back(const GenieCommandContext& context, const std::string& text) {
  TAVIO_DEBUG(kIpcTarget, "{}", text);
  // The crash-report service is optional; without it the fallback leaves just the debug line.
  if (context.settings.crash_reports) {
    context.settings.crash_reports->capture_message(CrashLevel::warning, text, {});
  }
}

}  // namespace

std::string format_instance_url(std::string_view host) {
  return fmt::format("https://{}:{}", host, kGenieWebServicePort);
}

// Three outcomes, which the command treats differently: a host is used, nothing means the
// fallback, and an error rejects the call.
std::expected<std::optional<std::string>, GenieError> read_4dlink_host(std::string_view content) {
  auto shortcut = DatabaseShortcut::deserialize(content);
  if (!shortcut || !shortcut->server_path) return std::nullopt;
  std::string_view path = *shortcut->server_path;
  // Without a colon `find` gives npos and the whole path is the host; ":1234" gives an empty host
  // and so nothing, before the stricter host check could turn it into an error.
  if (path.substr(0, path.find(':')).empty()) return std::nullopt;
  auto host = genie_host_of(*shortcut);
  if (!host) return std::unexpected(std::move(host).error());
  return std::optional<std::string>(std::move(*host));
}

boost::asio::awaitable<void> get_instance_url_command(shell::Call call, CommandContext context) {
  TAVIO_DEBUG(kIpcTarget, "get_instance_url called");
  // Calling an empty `std::function` would throw, so an unset `link_file` is treated like an
  // unknown location.
  auto path = context->link_file ? context->link_file() : std::nullopt;
  TAVIO_DEBUG(kIpcTarget, "Reading 4DLink file from: {}",
              path ? quoted(path->string()) : std::string("(unknown)"));
  auto reading = [path] { return read_link_file(path); };
  // Two layers of result: the outer one tells whether the task ran, the inner one whether the file
  // could be read. A failed task is an error; a failed read is not.
  auto read = co_await call.app.runtime().spawn_blocking(std::move(reading));
  if (!read) {
    call.reject_ordered(to_json(GenieError::internal("Task failed: " + read.error().to_string())));
    co_return;
  }
  std::string host(kFallbackGenieHost);
  if (!*read) {
    fall_back(*context,
              "Genie 4DLink file unreadable; falling back to localhost: " + read->error());
  } else {
    auto named = read_4dlink_host(**read);
    // A bad host is not replaced by the fallback, so the user learns that the link file is wrong.
    if (!named) {
      TAVIO_ERROR(kIpcTarget, "get_instance_url failed: {}", named.error().message());
      call.reject_ordered(to_json(named.error()));
      co_return;
    }
    if (*named) {
      host = std::move(**named);
    } else {
      fall_back(*context, "Genie 4DLink file yielded empty host; falling back to localhost");
    }
  }
  auto url = format_instance_url(host);
  TAVIO_INFO(kIpcTarget, "Resolved Genie instance URL: {}", net::redact_url(url));
  call.resolve(url);
}

}  // namespace tavio::genie
