#include "net/url.h"

#include "base/url_userinfo.h"

namespace tavio::net {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void put_escaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

struct UrlParts {
  std::string_view scheme_and_sep;  // "https://", or empty for a relative reference
  std::string_view authority;       // userinfo@host:port
  std::string_view path;
};

// Splits only as far as the helpers here need; it validates nothing.
UrlParts split(std::string_view url) {
  UrlParts p;
  auto end_of_path = url.find_first_of("?#");
  std::string_view before = url.substr(0, end_of_path);
  auto sep = before.find("://");
  if (sep == std::string_view::npos) {
    p.path = before;
    return p;
  }
  p.scheme_and_sep = before.substr(0, sep + 3);
  std::string_view rest = before.substr(sep + 3);
  auto slash = rest.find('/');
  p.authority = rest.substr(0, slash);
  p.path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  return p;
}

std::string_view strip_userinfo(std::string_view authority) {
  auto at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      put_escaped(out, c);
    }
  }
  return out;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      put_escaped(out, c);
    }
  }
  return out;
}

std::string build_query(const QueryParams& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

std::string append_query(std::string_view url, const QueryParams& params) {
  if (params.empty()) return std::string(url);
  auto hash = url.find('#');
  std::string_view base = url.substr(0, hash);
  std::string_view fragment =
      hash == std::string_view::npos ? std::string_view{} : url.substr(hash);
  std::string out(base);
  auto q = base.find('?');
  if (q == std::string_view::npos) {
    out += '?';
  } else if (q + 1 != base.size() && base.back() != '&') {
    out += '&';
  }
  out += build_query(params);
  out += fragment;
  return out;
}

std::string redact_url(std::string_view url) {
  // The user information goes first: a password may hold "?", "#" or "/".
  if (auto sep = url.find("://"); sep != std::string_view::npos) {
    auto rest = url.substr(sep + 3);
    auto cut = userinfo_length(rest);
    if (cut > 0) {
      UrlParts p = split(rest.substr(cut));
      return std::string(url.substr(0, sep + 3)) + std::string(p.path);
    }
  }
  UrlParts p = split(url);
  std::string out(p.scheme_and_sep);
  out += strip_userinfo(p.authority);
  out += p.path;
  return out;
}

std::string url_host(std::string_view url) {
  UrlParts p = split(url);
  if (p.scheme_and_sep.empty()) return {};
  std::string_view host = strip_userinfo(p.authority);
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    return std::string(host.substr(1, close == std::string_view::npos ? host.npos : close - 1));
  }
  return std::string(host.substr(0, host.find(':')));
}

}  // namespace tavio::net
