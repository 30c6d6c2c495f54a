/*
 * Plays a browser with regular expressions and a small cookie list instead of a real HTML engine.
 * Both open and submit end in request, which sends one HTTP call per hop, stores the cookies of
 * each reply and follows redirects until it has a page, an address outside the origin or an error.
 * sign_in loops over that result, submitting page after page. Cookies live in cookies_ for the
 * life of the object, so the steps of one sign-in, and any later one on the same object, share a
 * session.
 */
#include "testing/identity/identity_browser.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <utility>

namespace tavio::testing {

namespace {

constexpr int kMaxRedirects = 20;

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// The few entities a form's attributes use.
std::string unescape_html(std::string text) {
  // "&amp;" comes last so that text is decoded once: "&amp;lt;" ends as "&lt;", whereas decoding
  // "&amp;" first would turn it into "<".
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&quot;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"}, {"&#x2F;", "/"}, {"&#47;", "/"},
      {"&lt;", "<"},    {"&gt;", ">"},  {"&amp;", "&"}};
  for (const auto& [entity, plain] : kEntities) {
    // The search resumes after the character just written, so "&amp;amp;" becomes "&amp;" and is
    // not decoded again.
    for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::string_view(entity).size(), plain);
    }
  }
  return text;
}

// Finds double-quoted values only and gives "" for an absent attribute. The leading "\s" keeps
// "name" from matching inside "data-name". The name goes into the pattern unescaped, so pass plain
// words.
std::string attribute(const std::string& tag, const std::string& name) {
  const std::regex pattern("\\s" + name + "\\s*=\\s*\"([^\"]*)\"", std::regex::icase);
  std::smatch match;
  return std::regex_search(tag, match, pattern) ? unescape_html(match[1].str()) : std::string();
}

// "/a/b" for "http://127.0.0.1:1/a/b?x" within the origin.
std::string path_of(const std::string& origin, const std::string& address) {
  // Everything after the origin, query included, since this is what gets sent; path_matches and
  // keep_cookie cut the query off themselves. The address must start with the origin, which
  // request checks first.
  std::string rest = address.substr(origin.size());
  return rest.empty() ? "/" : rest;
}

// A prefix counts only when it ends at a segment boundary: cookie path "/a" matches "/a" and
// "/a/b" but not "/ab", and "/a/" matches "/a/b".
bool path_matches(const std::string& cookie_path, const std::string& request_path) {
  const std::string path = request_path.substr(0, request_path.find_first_of("?#"));
  if (!path.starts_with(cookie_path)) return false;
  return path.size() == cookie_path.size() || cookie_path.ends_with('/') || path[cookie_path.size()] == '/';
}

}  // namespace

IdentityBrowser::IdentityBrowser(std::string origin) : origin_(std::move(origin)) {}

std::vector<std::string> IdentityBrowser::cookie_names() const {
  std::vector<std::string> names;
  for (const auto& cookie : cookies_) names.push_back(cookie.name);
  return names;
}

std::string IdentityBrowser::cookie_header(const std::string& path) const {
  // Pointers into cookies_, valid because nothing changes the list before the header is built. The
  // stable sort keeps cookies with equally long paths in stored order.
  std::vector<const Cookie*> sent;
  for (const auto& cookie : cookies_) {
    if (path_matches(cookie.path, path)) sent.push_back(&cookie);
  }
  // Longer paths first, as browsers send them.
  std::ranges::stable_sort(sent, [](const Cookie* a, const Cookie* b) { return a->path.size() > b->path.size(); });
  std::string header;
  for (const Cookie* cookie : sent) {
    if (!header.empty()) header += "; ";
    header += cookie->name + "=" + cookie->value;
  }
  return header;
}

// Parses one Set-Cookie value. A cookie is identified by name and path together, so the same name
// may be kept under two paths, and an expired one removes just its own pair.
void IdentityBrowser::keep_cookie(const std::string& set_cookie, const std::string& request_path) {
  std::vector<std::string> parts;
  // "<=" makes an empty string still yield one empty part, so parts.front() below is valid. For
  // "a=1; Path=/" (11 characters) the parts are "a=1" and "Path=/", and start ends at 12.
  for (std::size_t start = 0; start <= set_cookie.size();) {
    const auto end = std::min(set_cookie.find(';', start), set_cookie.size());
    parts.push_back(trim(std::string_view(set_cookie).substr(start, end - start)));
    start = end + 1;
  }
  const auto equals = parts.front().find('=');
  if (equals == std::string::npos) return;
  Cookie cookie{trim(parts.front().substr(0, equals)), trim(parts.front().substr(equals + 1)), ""};
  // An empty value counts as a deletion, as do a zero or negative Max-Age and an Expires in 1970,
  // the forms a server uses to clear a cookie.
  bool expired = cookie.value.empty();
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto eq = parts[i].find('=');
    // An attribute without "=", such as HttpOnly, makes eq npos, and substr then takes the whole
    // part as the key.
    const std::string key = lower(trim(parts[i].substr(0, eq)));
    const std::string value = eq == std::string::npos ? "" : trim(parts[i].substr(eq + 1));
    if (key == "path") cookie.path = value;
    if (key == "max-age" && value.starts_with('-')) expired = true;
    if (key == "max-age" && value == "0") expired = true;
    if (key == "expires" && value.find("1970") != std::string::npos) expired = true;
  }
  if (cookie.path.empty() || !cookie.path.starts_with('/')) {
    // The default path: the request path up to its last "/".
    const std::string path = request_path.substr(0, request_path.find_first_of("?#"));
    // "/a/b" gives "/a", while "/a" gives "/", since cutting at slash 0 would leave an empty path.
    const auto slash = path.rfind('/');
    cookie.path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  // Removal comes before the expiry check, so it serves both cases: replacing a cookie and
  // deleting it.
  std::erase_if(cookies_, [&](const Cookie& kept) { return kept.name == cookie.name && kept.path == cookie.path; });
  if (!expired) cookies_.push_back(std::move(cookie));
}

std::expected<IdentityBrowser::Outcome, std::string> IdentityBrowser::request(std::string method,
                                                                              std::string address,
                                                                              std::string form_body) {
  // Hop 0 is the request itself, so up to 20 redirects are followed and the 21st ends in the error
  // after the loop.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    if (!address.starts_with(origin_ + "/") && address != origin_) return Outcome{std::nullopt, address};
    const std::string path = path_of(origin_, address);
    httplib::Client client(origin_);
    client.set_connection_timeout(10);
    client.set_read_timeout(30);
    client.set_url_encode(false);  // addresses arrive encoded; a "+" in a query is a space
    httplib::Headers headers;
    if (auto cookies = cookie_header(path); !cookies.empty()) headers.emplace("Cookie", cookies);
    auto reply = method == "POST"
                     ? client.Post(path, headers, form_body, "application/x-www-form-urlencoded")
                     : client.Get(path, headers);
    if (!reply) return std::unexpected(method + " " + address + ": " + httplib::to_string(reply.error()));
    // Done before the status is looked at, because sign-in services set session cookies on
    // redirects too. httplib leaves redirects to this loop by default, which is what makes those
    // replies visible here. Several Set-Cookie headers arrive as separate entries.
    for (const auto& [name, value] : reply->headers) {
      if (lower(name) == "set-cookie") keep_cookie(value, path);
    }
    if (reply->status >= 300 && reply->status < 400) {
      std::string location = reply->get_header_value("Location");
      if (location.empty()) return std::unexpected(address + " redirected without a Location");
      address = location.starts_with('/') ? origin_ + location : location;
      method = "GET";  // 302 and 303 turn a form post into a fetch of the new address
      form_body.clear();
      continue;
    }
    if (reply->status != 200) {
      return std::unexpected(method + " " + address + " answered " + std::to_string(reply->status) + ": " +
                             reply->body.substr(0, 2000));
    }
    return Outcome{Page{address, reply->body}, {}};
  }
  return std::unexpected("more than " + std::to_string(kMaxRedirects) + " redirects from " + address);
}

std::expected<IdentityBrowser::Outcome, std::string> IdentityBrowser::open(const std::string& address) {
  return request("GET", address, {});
}

std::expected<IdentityBrowser::Outcome, std::string> IdentityBrowser::submit(
    const Page& page, const std::map<std::string, std::string>& fields) {
  std::smatch form;
  // Takes the first form on the page, up to the nearest closing tag; later forms are ignored.
  if (!std::regex_search(page.body, form, std::regex("<form\\b[^>]*>([\\s\\S]*?)</form>", std::regex::icase))) {
    return std::unexpected("no form on " + page.address);
  }
  const std::string form_tag = form[0].str().substr(0, form[0].str().find('>') + 1);
  if (lower(attribute(form_tag, "method")) != "post") return std::unexpected("the form does not post: " + form_tag);
  std::string action = attribute(form_tag, "action");
  // As in a browser, a form without an action posts back to the page's own address.
  if (action.empty()) action = page.address;
  if (action.starts_with('/')) action = origin_ + action;

  httplib::Params values;
  // A named copy, as is the regex below: sregex_iterator keeps references to both for as long as
  // it runs.
  const std::string inner = form[1].str();
  const std::regex input("<input\\b[^>]*>", std::regex::icase);
  for (auto it = std::sregex_iterator(inner.begin(), inner.end(), input); it != std::sregex_iterator(); ++it) {
    const std::string tag = it->str();
    const std::string name = attribute(tag, "name");
    // Params is a multimap, so an input overridden by `fields` must be skipped here or both values
    // would be sent. Hidden inputs go along with the values the page gave them.
    if (name.empty() || fields.contains(name)) continue;
    values.emplace(name, attribute(tag, "value"));
  }
  for (const auto& [name, value] : fields) values.emplace(name, value);
  return request("POST", action, httplib::detail::params_to_query_str(values));
}

std::expected<std::string, std::string> IdentityBrowser::sign_in(const std::string& authorize_address,
                                                                 const std::string& login,
                                                                 const std::string& password) {
  auto outcome = open(authorize_address);
  // Stops at an error, on leaving the origin or after five forms, so a page that keeps coming
  // back, as after a refused login, ends in the "still at" error rather than a loop.
  for (int step = 0; outcome && outcome->page && step < 5; ++step) {
    // Login and password may be asked for on one page or on two; a page with neither, such as
    // consent, is submitted with its own inputs.
    std::map<std::string, std::string> fields;
    const std::string& body = outcome->page->body;
    if (body.find("name=\"login\"") != std::string::npos) fields["login"] = login;
    if (body.find("name=\"password\"") != std::string::npos) fields["password"] = password;
    outcome = submit(*outcome->page, fields);
  }
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->page) return std::unexpected("still at " + outcome->page->address + ": " + outcome->page->body);
  return outcome->left_to;
}

}  // namespace tavio::testing
