#pragma once
// What the shell needs from the embedded web content: a table of files by path and the
// content-security hashes of scripts and pages. The table itself (compressed, perfect-hashed)
// belongs to the application context; the shell only reads it through this interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavio::shell {

using AssetBytes = std::vector<std::uint8_t>;

enum class CspHashKind { script, style };

struct CspHash {
  CspHashKind kind = CspHashKind::script;
  std::string value;  // "'sha256-<base64>'" including the apostrophes
};

// Placeholders the build step puts in pages where a fresh nonce goes on every page load: on
// external script elements and on inline style elements.
inline constexpr std::string_view kScriptNoncePlaceholder = "__TAVIO_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__TAVIO_STYLE_NONCE__";

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // Uncompressed bytes of the file stored under `key` ("/index.html"), or none. Keys are
  // case-sensitive. May be called from any thread.
  virtual std::optional<AssetBytes> get(std::string_view key) const = 0;
  // The hashes valid on every page plus those of the page `key` (none of its own when `key`
  // is not a page).
  virtual std::vector<CspHash> hashes(std::string_view key) const = 0;
};

// Directive name -> sources, one source per entry. Output order follows this list.
struct CspPolicy {
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;
};

// One request of the app scheme or the asset scheme, as the backend received it.
struct AssetRequest {
  std::string
      url;  // the whole URL, e.g. "tavio://localhost/overlay" or "asset://localhost/%2Fhome..."
  std::string method = "GET";
  std::optional<std::string> range;  // the Range header, when present
};

struct AssetResponse {
  int status = 200;
  std::string mime_type;
  std::vector<std::pair<std::string, std::string>>
      headers;  // Content-Security-Policy, Content-Range, ...
  AssetBytes body;
};

}  // namespace tavio::shell
