// The recorder's whole-file listings: its folders, then the recordings of one folder. Each wait
// for the next reply ends at the silence limit or the listing's overall limit, whichever comes
// first, so a recorder that keeps sending something else cannot hold a listing for ever.
#include <algorithm>
#include <charconv>

#include "base/unique_texts.h"
#include "base/utf8.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "plugins/quorvelle/sync/exchange_stream.h"
#include "plugins/quorvelle/sync/file_list.h"
#include "plugins/quorvelle/sync/manager.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

// The two prefixes part at the character after "DIRS", '&' against '_', so "MCU&DIRS_SUM&2" can
// never be read as a folder name and the order in which list_dirs tests them does not matter.
constexpr std::string_view kDirPrefix = "MCU&DIRS&";
constexpr std::string_view kDirSumPrefix = "MCU&DIRS_SUM&";

// Accepts a count only when the whole trimmed text is one number. from_chars stops at the first
// character that does not fit, so the check on `end` is what refuses "2x"; a sign, an empty text
// and a value above 32 bits give nullopt too, while "002" reads as 2.
std::optional<std::uint32_t> parse_count(std::string_view text) {
  text = utf8::trim(text);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The next text reply of the exchange, the stream's end, or the deadline.
struct NextText {
  // Set only for a decoded text reply; when empty, `ended` tells the two failures apart.
  std::optional<std::string> text;
  bool ended = false;  // stream ended; otherwise, with no text, a limit passed
};

boost::asio::awaitable<NextText> next_text(const SyncManager& manager, sync::ExchangeStream& feed,
                                           runtime::TimePoint overall, runtime::Duration silence) {
  // Fixed once, before the loop, so audio or undecodable notifications skipped below do not renew
  // the silence. Each new call starts a fresh silence, which means that any text reply, even an
  // unrelated one, does renew it; `overall` is the bound for that case.
  const auto deadline = std::min(runtime::saturating_add(runtime::now(), silence), overall);
  for (;;) {
    auto next = co_await feed.next(deadline);
    if (std::holds_alternative<sync::DeadlinePassed>(next)) co_return NextText{};
    if (std::holds_alternative<sync::StreamEnded>(next)) co_return NextText{std::nullopt, true};
    auto payload = manager.extract_text_notification(std::get<ble::GattNotification>(next));
    if (auto* text = std::get_if<sync::TextPayload>(&payload)) {
      co_return NextText{std::move(text->text)};
    }
  }
}

// Without a count the only cause named is the stream's end, because both callers report a limit
// that passes before the count as a timeout of their own.
std::string incomplete(std::string_view what, std::optional<std::uint32_t> announced,
                       std::size_t received) {
  if (!announced) {
    return std::string(what) + " incomplete: stream ended before the count, got " +
           std::to_string(received);
  }
  return std::string(what) + " incomplete: expected " + std::to_string(*announced) + ", got " +
         std::to_string(received);
}

}  // namespace

// Subscribes before sending the command, since replies that came before the subscription could be
// missed. Names and count may arrive in either order.
ble::AsyncResult<std::vector<std::string>> SyncManager::list_dirs(sync::ListLimits limits) const {
  auto stream = co_await transport_->notifications();
  if (!stream) co_return std::unexpected(stream.error());
  auto feed = sync::open_notification_stream(std::move(*stream));
  auto written = co_await transport_->send_command(std::string(protocol::kListDirsCommand));
  if (!written) co_return std::unexpected(written.error());

  const runtime::TimePoint overall = runtime::saturating_add(runtime::now(), limits.overall);
  UniqueTexts dirs;
  std::optional<std::uint32_t> announced;
  // Runs until the count is known and that many distinct names are held. A count of 0 ends it at
  // once; a repeated name does not bring the end closer, so A, A and a count of 2 still wait for
  // another name.
  while (!announced || dirs.size() < *announced) {
    auto next = co_await next_text(*this, feed, overall, limits.silence);
    if (!next.text) {
      // Silence before the count is a listing that never came; after it, a short one.
      if (!announced && !next.ended)
        co_return std::unexpected(QuorvelleError::sync("dir_list_timeout"));
      co_return std::unexpected(
          QuorvelleError::sync(incomplete("dir list", announced, dirs.size())));
    }
    const std::string_view text = *next.text;
    if (text.starts_with(kDirSumPrefix)) {
      // An unreadable count fails the listing at once, as there would be nothing to measure the
      // names against.
      announced = parse_count(text.substr(kDirSumPrefix.size()));
      if (!announced) {
        co_return std::unexpected(QuorvelleError::sync("dir list incomplete: unreadable count"));
      }
    } else if (text.starts_with(kDirPrefix)) {
      std::string dir(utf8::trim(text.substr(kDirPrefix.size())));
      // A blank name is dropped and does not count towards the announced number.
      if (!dir.empty()) dirs.add(std::move(dir));
    }
  }
  co_return std::move(dirs).take();
}

// Same exchange as list_dirs with two differences: entries are kept as they come, without removing
// duplicates, and a reply that parse_file_list refuses fails the whole listing.
ble::AsyncResult<std::vector<PendingRecording>> SyncManager::list_files(
    std::string dir, sync::ListLimits limits) const {
  auto stream = co_await transport_->notifications();
  if (!stream) co_return std::unexpected(stream.error());
  auto feed = sync::open_notification_stream(std::move(*stream));
  auto written = co_await transport_->send_command(protocol::format_list_command(dir));
  if (!written) co_return std::unexpected(written.error());

  // Taken after the command is written, so a slow send does not use up the listing's time.
  const runtime::TimePoint overall = runtime::saturating_add(runtime::now(), limits.overall);
  std::vector<PendingRecording> files;
  std::optional<std::uint32_t> announced;
  while (!announced || files.size() < *announced) {
    auto next = co_await next_text(*this, feed, overall, limits.silence);
    if (!next.text) {
      if (!announced && !next.ended) {
        co_return std::unexpected(QuorvelleError::sync("file_list_timeout"));
      }
      co_return std::unexpected(
          QuorvelleError::sync(incomplete("file list", announced, files.size())));
    }
    auto line = parse_file_list(*next.text);
    if (!line) {
      co_return std::unexpected(QuorvelleError::protocol(
          "file list parse error: " + std::string(file_list_error_name(line.error()))));
    }
    // A line that is neither a count nor an entry is passed over and the wait goes on.
    if (auto* count = std::get_if<FileListLine::Count>(&line->value)) {
      announced = count->n;
    } else if (auto* entry = std::get_if<FileListLine::Entry>(&line->value)) {
      files.push_back(std::move(entry->recording));
    }
  }
  co_return files;
}

}  // namespace tavio::quorvelle
