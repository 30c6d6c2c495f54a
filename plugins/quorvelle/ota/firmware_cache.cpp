#include "plugins/quorvelle/ota/firmware_cache.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/atomic_file.h"
#include "base/file_text.h"
#include "base/log.h"
#include "net/http_client.h"
#include "net/url.h"
#include "runtime/runtime.h"

namespace tavio::quorvelle::ota {

namespace {

constexpr std::string_view kFirmwareCacheTarget = "quorvelle::ota::cache";
// Downloads are kept here until they pass the image checks; "/" cannot occur in a cache
// file's name, so nothing in here is ever taken for a cache entry.
constexpr std::string_view kDownloadFolder = ".download";

QuorvelleError failed(std::string reason) {
  return QuorvelleError::with_text(QuorvelleError::Kind::FirmwareDownloadFailed, std::move(reason));
}

bool is_ascii_bin(std::string_view extension) {
  if (extension.size() != 3) return false;
  constexpr std::string_view kBin = "bin";
  for (std::size_t i = 0; i < 3; ++i) {
    char c = extension[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBin[i]) return false;
  }
  return true;
}

// After the last dot of the final component; a name whose only dot leads has none.
std::string extension_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

std::string too_large(std::uint64_t length) {
  return "firmware file too large: " + std::to_string(length) + " bytes (max " +
         std::to_string(kMaxFirmwareSize) + ")";
}

// The checks of a picked file, run on the blocking pool. A file known to be too large is
// refused before it is read.
ImageResult read_image(const std::string& path) {
  std::error_code ec;
  const auto length = std::filesystem::file_size(path, ec);
  if (!ec && length > kMaxFirmwareSize) return std::unexpected(failed(too_large(length)));
  auto bytes = read_file_bytes(path);
  if (!bytes)
    return std::unexpected(failed("failed to read firmware file " + path + ": " + bytes.error()));
  if (bytes->empty()) return std::unexpected(failed("firmware file is empty"));
  if (bytes->size() > kMaxFirmwareSize) return std::unexpected(failed(too_large(bytes->size())));
  FirmwareImage image{path, std::vector<std::uint8_t>(bytes->begin(), bytes->end()), bytes->size()};
  return image;
}

bool is_plain_component(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  if (text.find_first_of("/\\:") != std::string_view::npos) return false;
  return text.find('\0') == std::string_view::npos;
}

// https, or http to this machine (local test servers); nothing else is fetched.
bool is_allowed_url(std::string_view url) { return net::is_https_or_loopback_http(url); }

constexpr int kMaxRedirects = 5;

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// An absolute Location as it is; a path is taken on the current URL's scheme and host.
std::string redirect_target(const std::string& current, std::string_view location) {
  if (!location.starts_with("/") || location.starts_with("//")) return std::string(location);
  const auto scheme_end = current.find("://");
  const auto path_start = current.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
  return current.substr(0, path_start) + std::string(location);
}

std::string status_text(const net::ResponseHead& head) {
  const auto reason = net::canonical_reason(head.status);
  std::string text = std::to_string(head.status);
  if (!reason.empty()) text += " " + std::string(reason);
  return text;
}

// Runs a file step on the blocking pool; a step that could not run is a failure of the update.
template <typename F>
auto on_blocking_pool(F job) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  // Named rather than built inside the co_await: g++ 12 destroys such temporaries twice.
  auto pending = runtime::Runtime::current()->spawn_blocking(std::move(job));
  auto joined = co_await std::move(pending);
  if (joined) co_return std::move(*joined);
  auto failure = failed("file task failed: " + joined.error().to_string());
  if constexpr (std::is_same_v<R, std::optional<ImageResult>>) {
    co_return R(ImageResult(std::unexpected(std::move(failure))));
  } else if constexpr (std::is_same_v<R, ImageResult>) {
    co_return R(std::unexpected(std::move(failure)));
  } else {
    co_return R(std::unexpected(failure.display()));
  }
}

}  // namespace

FirmwareCacheSettings FirmwareCacheSettings::from_environment(
    std::optional<std::filesystem::path> app_local_data) {
  FirmwareCacheSettings settings;
  if (app_local_data) settings.cache_dir = *app_local_data / "firmware";
  if (const char* seconds = std::getenv("TAVIO_FIRMWARE_DOWNLOAD_TIMEOUT_SECS")) {
    std::uint32_t value = 0;
    const char* end = seconds + std::strlen(seconds);
    const auto parsed = std::from_chars(seconds, end, value);
    if (parsed.ec == std::errc{} && parsed.ptr == end && value >= 1 && value <= 3600) {
      settings.download_timeout = std::chrono::seconds(value);
    } else {
      TAVIO_WARN(kFirmwareCacheTarget,
                 "TAVIO_FIRMWARE_DOWNLOAD_TIMEOUT_SECS must be 1 to 3600 seconds; using 300");
    }
  }
  return settings;
}

boost::asio::awaitable<ImageResult> load_firmware_file(std::string path) {
  const auto extension = extension_of(path);
  if (!is_ascii_bin(extension)) {
    co_return std::unexpected(failed("invalid file extension: expected .bin, got ." + extension));
  }
  auto read_job = [path] { return read_image(path); };
  auto read_pending = on_blocking_pool(std::move(read_job));
  co_return co_await std::move(read_pending);
}

boost::asio::awaitable<ImageResult> get_or_download_firmware(const FirmwareCacheSettings& settings,
                                                             std::string url, std::string model,
                                                             std::string version) {
  if (!settings.cache_dir)
    co_return std::unexpected(failed("could not determine platform cache directory"));
  const std::filesystem::path folder = *settings.cache_dir;
  if (!is_plain_component(model) || !is_plain_component(version)) {
    co_return std::unexpected(failed("device model and version must be plain file names"));
  }
  const std::string name = model + "_v" + version + ".bin";
  const std::filesystem::path cache_path = folder / name;
  const std::filesystem::path partial_path = folder / kDownloadFolder / name;

  using Step = std::expected<void, std::string>;
  auto create_job = [folder]() -> Step {
    std::error_code ec;
    std::filesystem::create_directories(folder / kDownloadFolder, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
  };
  auto create_pending = on_blocking_pool(std::move(create_job));
  auto created = co_await std::move(create_pending);
  if (!created) {
    co_return std::unexpected(
        failed("failed to create cache directory " + folder.string() + ": " + created.error()));
  }

  // An empty entry is a miss; one the image checks refuse is removed so it is not served again.
  auto look_up_job = [cache_path]() -> std::optional<ImageResult> {
    std::error_code ec;
    const auto length = std::filesystem::file_size(cache_path, ec);
    if (ec || length == 0) return std::nullopt;
    return read_image(cache_path.string());
  };
  auto look_up_pending = on_blocking_pool(std::move(look_up_job));
  auto cached = co_await std::move(look_up_pending);
  if (cached && *cached) {
    TAVIO_INFO(kFirmwareCacheTarget, "[OTA] Firmware cache hit: {}", cache_path.string());
    co_return std::move(*cached);
  }
  if (cached) {
    TAVIO_WARN(kFirmwareCacheTarget, "[OTA] Removing unusable cached firmware {}: {}",
               cache_path.string(), cached->error().display());
    auto remove_job = [cache_path]() -> Step {
      std::error_code ec;
      std::filesystem::remove(cache_path, ec);
      return {};
    };
    auto remove_pending = on_blocking_pool(std::move(remove_job));
    co_await std::move(remove_pending);
  }

  if (!is_allowed_url(url)) {
    co_return std::unexpected(failed("refusing to download firmware over a non-https URL"));
  }
  TAVIO_INFO(kFirmwareCacheTarget, "[OTA] Downloading firmware from {}", net::redact_url(url));
  // One byte above the largest image lets a body of exactly that size through to the image
  // checks, which name its length; anything longer is cut off by the client.
  // Redirects are followed here, hop by hop, so that none can lead to a plain-http host.
  // The time limit covers every hop together; the transfer itself runs on the wall clock.
  auto client =
      net::HttpClient::create({.max_response_bytes = kMaxFirmwareSize + 1, .max_redirects = 0});
  if (!client)
    co_return std::unexpected(failed("HTTP request failed: " + client.error().message()));
  std::string current = url;
  std::optional<net::Response> answer;
  const auto deadline = std::chrono::steady_clock::now() + settings.download_timeout;
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto request = net::Request::get(current);
    request.timeout(std::max(left, std::chrono::milliseconds(1)));
    auto response = co_await client->send(std::move(request));
    if (!response) {
      if (response.error().kind() == net::HttpErrorKind::too_large) {
        co_return std::unexpected(failed("downloaded firmware too large: more than " +
                                         std::to_string(kMaxFirmwareSize) + " bytes"));
      }
      co_return std::unexpected(failed("HTTP request failed: " + response.error().message()));
    }
    const auto location = response->headers.get("Location");
    if (!is_redirect(response->status) || !location || hop == kMaxRedirects) {
      answer = std::move(*response);
      break;
    }
    current = redirect_target(current, *location);
    if (!is_allowed_url(current)) {
      co_return std::unexpected(failed("refusing to follow a redirect to a non-https URL"));
    }
  }
  auto* response = &*answer;
  if (!response->is_success()) {
    co_return std::unexpected(failed("HTTP " + status_text(*response) + " from " + url));
  }
  if (response->body.empty()) co_return std::unexpected(failed("downloaded firmware is empty"));
  TAVIO_INFO(kFirmwareCacheTarget, "[OTA] Downloaded {} bytes, caching to {}",
             response->body.size(), cache_path.string());

  auto body = std::make_shared<std::string>(std::move(response->body));
  auto store_job = [body, partial_path, cache_path]() -> ImageResult {
    auto written = write_file_atomically(partial_path, *body);
    if (!written) {
      return std::unexpected(
          failed("failed to write cache file " + cache_path.string() + ": " + written.error()));
    }
    auto image = read_image(partial_path.string());
    std::error_code ec;
    if (!image) {
      std::filesystem::remove(partial_path, ec);
      return image;
    }
    std::filesystem::rename(partial_path, cache_path, ec);
    if (ec) {
      std::filesystem::remove(partial_path, ec);
      return std::unexpected(
          failed("failed to write cache file " + cache_path.string() + ": " + ec.message()));
    }
    image->path = cache_path;
    return image;
  };
  auto store_pending = on_blocking_pool(std::move(store_job));
  co_return co_await std::move(store_pending);
}

}  // namespace tavio::quorvelle::ota
