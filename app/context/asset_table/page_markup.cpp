/*
 * Copies a page from left to right in one pass, stopping at each '<' to decide whether a script or
 * style element starts there. For such an element it copies the start tag, adding a nonce
 * placeholder where one is needed, and then takes the text up to the end tag as a whole.
 * Everything else goes through unchanged. Errors from the tag parser end the pass, so a page is
 * either prepared completely or refused.
 */
#include "app/context/asset_table/page_markup.h"

#include <optional>

#include "shell/assets.h"

namespace tavio::app::context {
namespace {

// Folds ASCII letters only and leaves the bytes of UTF-8 characters alone, whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Only text is folded, so prefix must already be in lower case.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Returns npos when the needle does not occur, also when from lies too near the end for it to fit.
std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (starts_with_ci(text.substr(i), needle)) return i;
  }
  return std::string_view::npos;
}

struct StartTag {
  std::string name;                // lower case
  std::size_t end = 0;             // one past '>'
  std::size_t insert_at = 0;       // where an added attribute goes (before '>' or "/>")
  std::optional<std::string> src;  // value of src, when present
  bool has_nonce = false;
};

// Parses the start tag at html[at] == '<'; none when it is not one (a closing tag, a
// declaration, a lone '<').
std::expected<std::optional<StartTag>, std::string> parse_start_tag(std::string_view html,
                                                                    std::size_t at) {
  // The name takes letters and digits only, so "</p", "<!doctype" and "< b" all leave it empty and
  // count as no start tag.
  std::size_t i = at + 1;
  StartTag tag;
  while (i < html.size() &&
         ((lower(html[i]) >= 'a' && lower(html[i]) <= 'z') || (html[i] >= '0' && html[i] <= '9'))) {
    tag.name += lower(html[i]);
    ++i;
  }
  if (tag.name.empty()) return std::nullopt;
  while (true) {
    while (i < html.size() && is_space(html[i])) ++i;
    if (i >= html.size()) return std::unexpected("unterminated <" + tag.name + "> tag");
    if (html[i] == '>') {
      tag.insert_at = i;
      tag.end = i + 1;
      if (i > at && html[i - 1] == '/') tag.insert_at = i - 1;
      return tag;
    }
    // A slash between attributes is skipped like a space; the one in "/>" is recognised when '>'
    // is reached.
    if (html[i] == '/') {
      ++i;
      continue;
    }
    std::string name;
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' &&
           html[i] != '/') {
      name += lower(html[i]);
      ++i;
    }
    while (i < html.size() && is_space(html[i])) ++i;
    std::string value;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        char quote = html[i];
        // A quoted value runs to its matching quote, so a '>' inside it, as in "?a>b", does not
        // end the tag.
        std::size_t close = html.find(quote, i + 1);
        if (close == std::string_view::npos)
          return std::unexpected("unterminated attribute value in <" + tag.name + ">");
        value = std::string(html.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') value += html[i++];
      }
    }
    // Only these two attributes matter to the caller. An src without a value still sets tag.src,
    // to an empty string, and so makes the script external.
    if (name == "src") tag.src = value;
    if (name == "nonce") tag.has_nonce = true;
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string nonce_attribute(std::string_view placeholder) {
  return " nonce=\"" + std::string(placeholder) + "\"";
}

}  // namespace

std::expected<PreparedPage, std::string> prepare_page(std::string_view html) {
  PreparedPage page;
  // Leaves a little room for added attributes; the string still grows when a page needs more.
  page.html.reserve(html.size() + 64);
  std::size_t pos = 0;
  while (pos < html.size()) {
    std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) {
      page.html.append(html.substr(pos));
      break;
    }
    page.html.append(html.substr(pos, lt - pos));
    // Comments are copied whole so that a script inside one gets no nonce and no hash. A comment
    // that never closes takes the rest of the page.
    if (html.substr(lt).starts_with("<!--")) {
      std::size_t close = html.find("-->", lt + 4);
      std::size_t end = close == std::string_view::npos ? html.size() : close + 3;
      page.html.append(html.substr(lt, end - lt));
      pos = end;
      continue;
    }
    auto parsed = parse_start_tag(html, lt);
    // Parsing comes before the name is looked at, so an unterminated tag of any kind refuses the
    // page.
    if (!parsed) return std::unexpected(parsed.error());
    if (!*parsed || ((*parsed)->name != "script" && (*parsed)->name != "style")) {
      // Only the '<' is copied here. The rest of the tag follows as ordinary text on the next
      // round.
      page.html += '<';
      pos = lt + 1;
      continue;
    }
    const StartTag& tag = **parsed;
    if (tag.has_nonce) return std::unexpected("a <" + tag.name + "> element carries a fixed nonce");
    bool is_script = tag.name == "script";
    bool external = is_script && tag.src.has_value();
    // A style element always needs one. A script needs one only when its src begins with http, so
    // "/page.js" goes without, as does an inline script, which is admitted by its hash.
    bool needs_nonce = is_script ? external && starts_with_ci(trim(*tag.src), "http") : true;
    page.html.append(html.substr(lt, tag.insert_at - lt));
    if (needs_nonce) {
      page.html += nonce_attribute(is_script ? shell::kScriptNoncePlaceholder
                                             : shell::kStyleNoncePlaceholder);
    }
    page.html.append(html.substr(tag.insert_at, tag.end - tag.insert_at));
    // The element's text runs to its end tag (raw text: no markup inside counts).
    std::size_t close = find_ci(html, is_script ? "</script" : "</style", tag.end);
    // Without an end tag the element's text runs to the end of the page.
    std::size_t text_end = close == std::string_view::npos ? html.size() : close;
    std::string_view text = html.substr(tag.end, text_end - tag.end);
    // The text is stored untrimmed, because a hash of anything but the exact bytes would not match
    // in the browser.
    if (is_script && !external && !text.empty()) page.inline_scripts.emplace_back(text);
    page.html.append(text);
    // Scanning resumes at the end tag, which begins with "</" and is therefore copied as ordinary
    // markup.
    pos = text_end;
  }
  return page;
}

}  // namespace tavio::app::context
