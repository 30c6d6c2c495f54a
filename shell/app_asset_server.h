#pragma once
// Serves the application's pages from the asset table: path fallbacks, content types, and for
// pages the content-security policy header with fresh nonces on every load.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"

namespace tavio::shell {

class AppAssetServer {
 public:
  using NonceSource = std::function<std::string()>;

  AppAssetServer(std::shared_ptr<const AssetSource> source, CspPolicy policy,
                 NonceSource nonce_source = random_nonce);

  // `request.url` of the app scheme; only its path is used.
  AssetResponse serve(const AssetRequest& request) const;

  // The stored key that answers `path` after the fallbacks ("/overlay" -> "/overlay.html"),
  // with its bytes; none when even "/index.html" is missing.
  std::optional<std::pair<std::string, AssetBytes>> resolve(std::string_view path) const;

  // 128 random bits as hex text.
  static std::string random_nonce();

 private:
  std::shared_ptr<const AssetSource> source_;
  CspPolicy policy_;
  NonceSource nonce_source_;
};

// The policy header with "'self'", the nonces and the hashes added to script-src and
// style-src where a page has any.
std::string csp_header(const CspPolicy& policy, const std::vector<std::string>& script_nonces,
                       const std::vector<std::string>& style_nonces,
                       const std::vector<CspHash>& hashes);

}  // namespace tavio::shell
