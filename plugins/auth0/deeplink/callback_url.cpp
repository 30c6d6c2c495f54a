/*
 * Turns a redirect URL into its code and state, or into an error that pairs an Auth0Error with a
 * short reason. Checks run from the outside in: NUL bytes, curl's parse, scheme, host and path,
 * then the query. The first check that fails decides the result, and the state is read only once
 * the path has matched. So the earlier failures go through invalid() without a state, while the
 * later ones carry the state if the URL had one.
 */
#include "plugins/auth0/deeplink/callback_url.h"

#include <map>

#include "base/hex_digit.h"
#include "plugins/auth0/oauth/curl_url.h"

namespace tavio::auth0 {

namespace {

using Variant = Auth0Error::Variant;

std::optional<std::string> get_part(CURLU* url, CURLUPart which) {
  return curl_url_part(url, which);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// application/x-www-form-urlencoded: "+" is a space; a "%" not followed by two hex digits
// stays as written.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits at "&" and "=" before decoding, so an escaped separator stays inside its value:
// "state=a%26b" gives "a&b". Names are decoded too before they are compared with the kept ones.
std::map<std::string, std::string> read_query(std::string_view query) {
  static constexpr std::string_view kKept[] = {"code", "state", "error", "error_description"};
  std::map<std::string, std::string> kept;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Advances before the check for an empty pair, so that "&&" moves on to the next pair instead
    // of looping forever.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string name = form_decode(pair.substr(0, eq));
    // A name without "=" is kept with an empty value, so it counts as present in the lookups of
    // parse_callback_url.
    const std::string value =
        eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    for (auto wanted : kKept) {
      if (name == wanted) kept[name] = value;
    }
  }
  return kept;
}

// The reason is a view that ends up in the returned error, so pass text that outlives it, such as
// a literal.
CallbackParseError invalid(std::string text, std::string_view reason) {
  return {Auth0Error(Variant::InvalidCallback, std::move(text)), std::nullopt, reason};
}

}  // namespace

std::expected<CallbackParams, CallbackParseError> parse_callback_url(std::string_view url) {
  // Must come before the copy goes to curl: c_str() would end at the first NUL, and only the part
  // in front of it would be checked.
  if (url.find('\0') != std::string_view::npos) {
    return std::unexpected(invalid("the URL holds a NUL byte", "invalid_url"));
  }
  CurlUrl parsed(curl_url());
  if (!parsed) return std::unexpected(invalid("out of memory", "invalid_url"));
  // A string_view need not end in NUL, which curl's C interface requires.
  const std::string owned(url);
  const auto rc = curl_url_set(parsed.get(), CURLUPART_URL, owned.c_str(),
                               CURLU_NON_SUPPORT_SCHEME | CURLU_NO_AUTHORITY);
  if (rc != CURLUE_OK) return std::unexpected(invalid(curl_url_strerror(rc), "invalid_url"));

  std::string scheme = get_part(parsed.get(), CURLUPART_SCHEME).value_or("");
  for (auto& c : scheme) c = ascii_lower(c);
  if (scheme != "taviovelmar" && scheme != "taviovelmarstaging") {
    return std::unexpected(invalid("unsupported scheme " + scheme, "invalid_scheme"));
  }
  const std::string host = get_part(parsed.get(), CURLUPART_HOST).value_or("");
  const std::string path = get_part(parsed.get(), CURLUPART_PATH).value_or("/");
  const std::string_view expected_path =
      equals_ignoring_ascii_case(host, "auth") ? "/callback" : "/auth/callback";
  if (path != expected_path)
    return std::unexpected(invalid("unexpected path " + path, "invalid_path"));

  auto params = read_query(get_part(parsed.get(), CURLUPART_QUERY).value_or(""));
  std::optional<std::string> state;
  if (auto it = params.find("state"); it != params.end()) state = it->second;
  if (auto error = params.find("error"); error != params.end()) {
    auto description = params.find("error_description");
    // The colon is written even without a description, as in "access_denied:"; provider_kind() in
    // auth0_error.cpp splits the text at its first colon.
    std::string text =
        error->second + ":" + (description == params.end() ? std::string() : description->second);
    return std::unexpected(
        CallbackParseError{Auth0Error(Variant::Provider, std::move(text)), state, "auth0_error"});
  }
  auto code = params.find("code");
  if (code == params.end()) {
    return std::unexpected(CallbackParseError{Auth0Error(Variant::MissingCallbackParam, "code"),
                                              state, "missing_code"});
  }
  if (!state) {
    return std::unexpected(CallbackParseError{Auth0Error(Variant::MissingCallbackParam, "state"),
                                              std::nullopt, "missing_state"});
  }
  return CallbackParams{code->second, *state};
}

}  // namespace tavio::auth0
