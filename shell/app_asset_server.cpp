/*
 * Turns a request URL into a stored file and, for pages, adds a security policy of their own.
 * serve() decodes the path and resolve() picks the stored key. Nonces then replace the
 * placeholders in the page, and the same nonces go into the header, so the page must be filled
 * before the header is built.
 */
#include "shell/app_asset_server.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "shell/mime.h"

namespace tavio::shell {
namespace {

// Replaces every occurrence of `placeholder`, each with its own nonce.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder,
                                     const AppAssetServer::NonceSource& nonce) {
  std::vector<std::string> used;
  std::size_t pos = 0;
  while ((pos = page.find(placeholder, pos)) != std::string::npos) {
    used.push_back(nonce());
    page.replace(pos, placeholder.size(), used.back());
    // Searching resumes behind the inserted nonce, so its own text is never searched and the loop
    // moves on even if it contained the placeholder.
    pos += used.back().size();
  }
  return used;
}

void extend(std::vector<std::pair<std::string, std::vector<std::string>>>& directives,
            std::string_view name, const std::vector<std::string>& nonces,
            const std::vector<CspHash>& hashes, CspHashKind kind) {
  bool any_hash =
      std::any_of(hashes.begin(), hashes.end(), [&](const CspHash& h) { return h.kind == kind; });
  // With nothing to add the directive is left alone. Creating it regardless would stop default-src
  // from governing this kind of content.
  if (nonces.empty() && !any_hash) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const auto& d) { return d.first == name; });
  if (it == directives.end()) {
    directives.emplace_back(std::string(name), std::vector<std::string>{});
    // emplace_back may have moved the elements, so the old iterator cannot be used.
    it = std::prev(directives.end());
  }
  auto& sources = it->second;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
    sources.push_back("'self'");
  }
  for (const auto& n : nonces) sources.push_back("'nonce-" + n + "'");
  for (const auto& h : hashes) {
    if (h.kind == kind) sources.push_back(h.value);
  }
}

}  // namespace

std::string csp_header(const CspPolicy& policy, const std::vector<std::string>& script_nonces,
                       const std::vector<std::string>& style_nonces,
                       const std::vector<CspHash>& hashes) {
  auto directives = policy.directives;
  extend(directives, "script-src", script_nonces, hashes, CspHashKind::script);
  extend(directives, "style-src", style_nonces, hashes, CspHashKind::style);
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::string AppAssetServer::random_nonce() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Without randomness a nonce is worthless; a page that cannot get one runs no nonce'd
    // scripts rather than predictable ones.
    std::abort();
  }
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) {
    char buf[3];
    // Two digits per byte with a leading zero, 10 becoming "0a", keep the length at 32.
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

AppAssetServer::AppAssetServer(std::shared_ptr<const AssetSource> source, CspPolicy policy,
                               NonceSource nonce_source)
    : source_(std::move(source)),
      policy_(std::move(policy)),
      nonce_source_(std::move(nonce_source)) {}

std::optional<std::pair<std::string, AssetBytes>> AppAssetServer::resolve(
    std::string_view path) const {
  if (!source_) return std::nullopt;
  // Only one trailing slash goes: "/overlay/" becomes "/overlay". For a path of slashes alone the
  // search below finds nothing, the start is clamped to the length, and the empty rest becomes
  // "index.html".
  if (path.ends_with('/')) path.remove_suffix(1);
  // One cut for all leading slashes: erasing them one at a time is quadratic in their number.
  std::string p(path.substr(std::min(path.find_first_not_of('/'), path.size())));
  if (p.empty()) p = "index.html";
  std::string key = "/" + p;
  // The first hit wins. With only "/settings/index.html" stored, "/settings" misses as itself and
  // as "/settings.html" before the third candidate answers. The last candidate gives unknown
  // routes the root page.
  for (std::string candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = source_->get(candidate)) return std::make_pair(candidate, std::move(*bytes));
  }
  return std::nullopt;
}

AssetResponse AppAssetServer::serve(const AssetRequest& request) const {
  AssetResponse response;
  // A path that does not decode ends in the same 404 as one with no file.
  auto path = percent_decode(url_path(request.url));
  auto found = path ? resolve(*path) : std::nullopt;
  if (!found) {
    response.status = 404;
    response.mime_type = "text/plain";
    std::string_view text = "not found";
    response.body.assign(text.begin(), text.end());
    return response;
  }
  auto& [key, bytes] = *found;
  // Typed by the key found, not the path asked for: "/overlay" has no extension, "/overlay.html"
  // does.
  response.mime_type = mime_type_for(key);
  if (key.ends_with(".html")) {
    std::string page(bytes.begin(), bytes.end());
    auto script_nonces = fill_nonces(page, kScriptNoncePlaceholder, nonce_source_);
    auto style_nonces = fill_nonces(page, kStyleNoncePlaceholder, nonce_source_);
    auto policy = csp_header(policy_, script_nonces, style_nonces, source_->hashes(key));
    if (!policy.empty())
      response.headers.emplace_back("Content-Security-Policy", std::move(policy));
    response.body.assign(page.begin(), page.end());
  } else {
    response.body = std::move(bytes);
  }
  return response;
}

}  // namespace tavio::shell
