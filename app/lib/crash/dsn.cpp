#include "app/lib/crash/dsn.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tavio::app::crash {
namespace {

bool is_loopback(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

bool all_of(std::string_view s, int (*pred)(int)) {
  return !s.empty() && std::ranges::all_of(s, [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::expected<Dsn, std::string> Dsn::parse(std::string_view text) {
  Dsn dsn;
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::unexpected("missing scheme");
  dsn.scheme = std::string(text.substr(0, sep));
  auto rest = text.substr(sep + 3);
  auto at = rest.find('@');
  if (at == std::string_view::npos) return std::unexpected("missing public key");
  dsn.public_key = std::string(rest.substr(0, at));
  rest = rest.substr(at + 1);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::unexpected("missing project id");
  auto authority = rest.substr(0, slash);
  dsn.project_id = std::string(rest.substr(slash + 1));
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    auto port_text = authority.substr(colon + 1);
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), dsn.port);
    if (ec != std::errc() || p != port_text.data() + port_text.size() || dsn.port <= 0 ||
        dsn.port > 65535) {
      return std::unexpected("invalid port");
    }
    authority = authority.substr(0, colon);
  }
  dsn.host = std::string(authority);
  if (dsn.host.empty()) return std::unexpected("missing host");
  if (!all_of(dsn.public_key, isalnum)) return std::unexpected("invalid public key");
  if (!all_of(dsn.project_id, isdigit)) return std::unexpected("invalid project id");
  if (dsn.scheme == "http" && !is_loopback(dsn.host)) {
    // Reports leave the machine only over TLS.
    return std::unexpected("plain http is only allowed to a loopback host");
  }
  if (dsn.scheme != "https" && dsn.scheme != "http") return std::unexpected("unsupported scheme");
  return dsn;
}

std::string Dsn::events_url() const {
  std::string url = scheme + "://" + host;
  if (port != 0) url += ":" + std::to_string(port);
  return url + "/api/" + project_id + "/events/";
}

}  // namespace tavio::app::crash
