/*
 * Answers asset requests with file contents, whole or in part. The URL path is decoded first and
 * then checked against the scope, and every later step uses the path that check returned. A Range
 * header is turned into inclusive first and last offsets before the file is opened; refusals and
 * failures become short plain-text responses.
 */
#include "shell/asset_protocol.h"

#include <charconv>
#include <fstream>

#include "base/log.h"
#include "shell/mime.h"

namespace tavio::shell {
namespace {

AssetResponse text_response(int status, std::string_view text) {
  AssetResponse r;
  r.status = status;
  r.mime_type = "text/plain";
  r.body.assign(text.begin(), text.end());
  return r;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits: "12x" stops early and an overflowing number sets ec, and both
  // give nullopt.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// There are three outcomes: an error means the range cannot be met, an empty optional means ignore
// the header and send the whole file, and a value is an inclusive range within the file.
std::expected<std::optional<ByteRange>, std::monostate> parse_range(std::string_view header,
                                                                    std::uint64_t size,
                                                                    std::uint64_t open_cap) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return std::optional<ByteRange>();
  header.remove_prefix(kPrefix.size());
  // Several ranges would need a multipart answer; the whole file serves them as well.
  if (header.find(',') != std::string_view::npos) return std::optional<ByteRange>();
  auto dash = header.find('-');
  if (dash == std::string_view::npos) return std::optional<ByteRange>();
  auto first_text = header.substr(0, dash);
  auto last_text = header.substr(dash + 1);
  if (first_text.empty()) {
    auto suffix = parse_number(last_text);
    if (!suffix) return std::optional<ByteRange>();
    if (*suffix == 0 || size == 0) return std::unexpected(std::monostate{});
    // With size 1000, "bytes=-200" gives 800-999, while "bytes=-5000" is cut to the size and gives
    // 0-999.
    std::uint64_t n = std::min(*suffix, size);
    return std::optional<ByteRange>(ByteRange{size - n, size - 1});
  }
  auto first = parse_number(first_text);
  if (!first) return std::optional<ByteRange>();
  if (*first >= size) return std::unexpected(std::monostate{});
  std::uint64_t last;
  if (last_text.empty()) {
    // An open end is limited to open_cap bytes: size 1000, cap 100 and "bytes=200-" give 200-299.
    last = std::min(size - 1, *first + open_cap - 1);
  } else {
    auto parsed = parse_number(last_text);
    if (!parsed || *parsed < *first) return std::optional<ByteRange>();
    last = std::min(*parsed, size - 1);
  }
  return std::optional<ByteRange>(ByteRange{*first, last});
}

AssetResponse AssetProtocol::serve(const AssetRequest& request) const {
  auto decoded = percent_decode(url_path(request.url));
  if (!decoded) return text_response(400, "bad request");
  std::string path = *decoded;
  if (path.starts_with("//")) path.erase(0, 1);  // "/%2Fhome/..." decodes to "//home/..."
  if (!path.starts_with('/')) path.insert(0, "/");
  // A missing file is an error too, so only a refusal by the scope becomes 403; other errors
  // become 404.
  auto checked = scope_.check(path, /*must_exist=*/true);
  if (!checked) {
    if (checked.error().kind == ErrorKind::refused) {
      TAVIO_WARN("shell::asset", "asset request refused: outside the asset scope");
      return text_response(403, "forbidden");
    }
    return text_response(404, "not found");
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*checked, ec)) return text_response(404, "not found");
  auto size = std::filesystem::file_size(*checked, ec);
  if (ec) return text_response(404, "not found");

  AssetResponse response;
  response.mime_type = mime_type_for(checked->string());
  response.headers.emplace_back("Accept-Ranges", "bytes");
  ByteRange range{0, size == 0 ? 0 : size - 1};
  bool partial = false;
  if (request.range) {
    auto parsed = parse_range(*request.range, size, kMaxOpenRangeBytes);
    if (!parsed) {
      auto r = text_response(416, "range not satisfiable");
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return r;
    }
    if (*parsed) {
      range = **parsed;
      partial = true;
    }
  }
  std::ifstream in(*checked, std::ios::binary);
  if (!in) return text_response(404, "not found");
  // An empty file needs its own case, since its placeholder range 0-0 would count as one byte.
  std::uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
  response.body.resize(length);
  in.seekg(static_cast<std::streamoff>(range.first));
  in.read(reinterpret_cast<char*>(response.body.data()), static_cast<std::streamsize>(length));
  // The size was read earlier, so a file that has shrunk since then ends here with 500 and not
  // with a padded body.
  if (static_cast<std::uint64_t>(in.gcount()) != length) return text_response(500, "read failed");
  if (partial) {
    response.status = 206;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                       std::to_string(range.last) + "/" +
                                                       std::to_string(size));
  }
  return response;
}

}  // namespace tavio::shell
