/*
 * Builds JSON documents through nlohmann's SAX interface, refusing repeated keys and excess
 * nesting as they appear. parse_with drives StrictBuilder; when that stops on one of these two
 * errors, locate_semantic_error scans the text again for the place, while a syntax error brings
 * its own byte offset. position_of turns offsets into lines and columns. Separately, ValueFinder
 * follows the tokens of a JSON pointer through the text of a document that was already accepted,
 * so it tracks structure and does not validate.
 */
#include "base/json_strict.h"

#include <fmt/format.h>

#include <charconv>
#include <set>
#include <type_traits>
#include <vector>

namespace tavio::json {
namespace {

struct Position {
  std::size_t line;
  std::size_t column;
};

// nlohmann reports byte offsets; people want lines and columns.
Position position_of(std::string_view text, std::size_t offset) {
  // An offset past the end counts as the end. Columns count bytes, so a two-byte UTF-8 letter
  // moves the column by two.
  offset = std::min(offset, text.size());
  Position p{1, 1};
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
  }
  return p;
}

// Builds the document like nlohmann's own DOM parser, but keeps the keys of every open object
// so a repeated key is caught at the point it appears.
template <typename Json>
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  // The root is held by reference and the stack points into it, so it must outlive the builder and
  // stay where it is during the parse.
  StrictBuilder(Json& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    auto& keys = keys_.back();
    if (!keys.insert(k).second) {
      fail(fmt::format("duplicate key \"{}\"", k));
      return false;
    }
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t offset, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) {
      error_ = ex.what();
      // "[json.exception.parse_error.101] parse error at line 1, column 2: <detail>": keep the detail.
      if (auto colon = error_.find(": "); colon != std::string::npos) error_ = error_.substr(colon + 2);
      // The reader reports how many bytes it has read, so the offending byte lies one before that.
      // In a text whose twelfth byte breaks a literal, 12 becomes offset 11.
      error_offset_ = offset == 0 ? 0 : offset - 1;
    }
    return false;
  }

  const std::string& error() const { return error_; }
  std::size_t error_offset() const { return error_offset_; }

 private:
  // Makes room for the next value and returns the place: the root when nothing is open, otherwise
  // a new member under pending_key_ or a new last element. Growing a container can move its
  // children, but only the innermost open one grows and its children are all closed by then, so
  // the pointers in stack_ stay valid.
  Json* slot_for_value() {
    if (stack_.empty()) return &root_;
    Json& parent = *stack_.back();
    if (parent.is_object()) {
      auto& object = parent.template get_ref<typename Json::object_t&>();
      if constexpr (std::is_same_v<Json, nlohmann::ordered_json>) {
        // The key is known to be new; the ordered map's own insertion searches every key
        // first, which makes a large object quadratic.
        object.Container::emplace_back(std::move(pending_key_), Json());
        return &object.back().second;
      } else {
        // The end hint makes insertion cheap when keys come in ascending order; with any other
        // order the map still finds the right place.
        return &object.emplace_hint(object.end(), std::move(pending_key_), Json())->second;
      }
    }
    parent.push_back(Json());
    return &parent.back();
  }

  bool put(Json v) {
    *slot_for_value() = std::move(v);
    return true;
  }

  bool open(Json container) {
    // Tested before the container is stored: with a limit of 3, the first three opens see 0, 1 and
    // 2 open containers and pass, and the fourth sees 3 and fails.
    if (stack_.size() >= max_depth_) {
      fail(fmt::format("nesting deeper than {} levels", max_depth_));
      return false;
    }
    Json* slot = slot_for_value();
    *slot = std::move(container);
    // The pointer is to the container inside the tree, so children added later land in the
    // document itself.
    stack_.push_back(slot);
    // Arrays get a key set too, which stays empty, so that close can pop both stacks without
    // asking what it closes.
    keys_.emplace_back();
    return true;
  }

  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  // No offset is recorded here. parse_with recognises these errors by the opening words of the
  // message, so a change of wording in key or open must be made there and in locate_semantic_error
  // as well.
  void fail(std::string message) {
    error_ = std::move(message);
  }

  Json& root_;
  std::size_t max_depth_;
  std::vector<Json*> stack_;
  std::vector<std::set<string_t>> keys_;
  // Holds a key between key() and the value that follows it; slot_for_value moves it into the
  // object.
  string_t pending_key_;
  std::string error_;
  std::size_t error_offset_ = 0;
};

// Offsets for semantic errors (duplicate key, depth) come from scanning the text ourselves:
// the SAX interface does not say where a key was read.
std::size_t locate_semantic_error(std::string_view text, const std::string& message, std::size_t max_depth) {
  // The parser got as far as the repeated key, so the text before it is well formed. In
  // {"o":{"k":1},"p":{"k":2,"k":3}} the first "k" goes away with its scope, and the last one is
  // found at offset 24, column 25.
  if (message.starts_with("duplicate key")) {
    // Walk the text tracking object scopes and find the first repeated key.
    struct Scope {
      bool object;
      std::set<std::string> keys;
      // True from an opening brace or a comma until the next string, which tells a key from a
      // string value.
      bool expect_key;
    };
    std::vector<Scope> scopes;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '{') {
        scopes.push_back({true, {}, true});
      } else if (c == '[') {
        scopes.push_back({false, {}, false});
      } else if (c == '}' || c == ']') {
        if (!scopes.empty()) scopes.pop_back();
      } else if (c == ',') {
        if (!scopes.empty() && scopes.back().object) scopes.back().expect_key = true;
      } else if (c == '"') {
        std::size_t start = i;
        std::string raw;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          // The backslash is copied together with the character after it, so an escaped quote does
          // not end the string.
          if (text[i] == '\\' && i + 1 < text.size()) raw.push_back(text[i++]);
          raw.push_back(text[i]);
        }
        if (!scopes.empty() && scopes.back().object && scopes.back().expect_key) {
          scopes.back().expect_key = false;
          std::string decoded;
          try {
            // Quotes are put back so that the parser decodes the escapes, and keys compare as the
            // builder compared them.
            decoded = nlohmann::json::parse(std::string("\"") + raw + "\"").template get<std::string>();
          } catch (...) {
            decoded = raw;
          }
          if (!scopes.back().keys.insert(decoded).second) return start;
        }
      }
    }
    return 0;
  }
  // Depth: the first opening bracket beyond the limit.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, which may be a quote that does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') {
      // For "[[[[1]]]]" with a limit of 3, depth reaches 4 at offset 3, the same bracket that open
      // refused.
      if (++depth > max_depth) return i;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return 0;
}

// Walks a document that parse_strict accepted to the start of one value.
class ValueFinder {
 public:
  explicit ValueFinder(std::string_view text) : text_(text) {}

  std::optional<std::size_t> find(const std::vector<std::string>& tokens) {
    i_ = 0;
    return descend(tokens, 0);
  }

 private:
  void blank() {
    while (i_ < text_.size() &&
           (text_[i_] == ' ' || text_[i_] == '\t' || text_[i_] == '\n' || text_[i_] == '\r')) {
      ++i_;
    }
  }
  // Skips blanks first, so i_ may move even when the answer is false.
  bool at(char c) {
    blank();
    return i_ < text_.size() && text_[i_] == c;
  }
  // Expects i_ on an opening quote and leaves it just past the closing one. The text is returned
  // decoded, so a key written with escapes still matches a pointer token.
  std::string string_token() {
    const std::size_t start = i_;
    for (++i_; i_ < text_.size() && text_[i_] != '"'; ++i_) {
      if (text_[i_] == '\\') ++i_;
    }
    ++i_;
    try {
      return nlohmann::json::parse(text_.substr(start, i_ - start)).get<std::string>();
    } catch (const nlohmann::json::exception&) {
      return {};
    }
  }
  void skip_value() {
    blank();
    if (i_ >= text_.size()) return;
    if (text_[i_] == '"') {
      string_token();
      return;
    }
    // A number, true, false or null has no closing mark of its own, so it runs to the next comma
    // or closing bracket, taking blanks along.
    if (text_[i_] != '{' && text_[i_] != '[') {
      while (i_ < text_.size() && text_[i_] != ',' && text_[i_] != '}' && text_[i_] != ']') ++i_;
      return;
    }
    std::size_t depth = 0;
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '"') {
        // Strings are passed over whole, so that brackets inside them do not change the depth.
        string_token();
        continue;
      }
      ++i_;
      if (c == '{' || c == '[') ++depth;
      // Depth returns to 0 at the bracket matching the value's first one, with i_ already past it.
      if ((c == '}' || c == ']') && --depth == 0) return;
    }
  }
  // Uses one token per level: a member name in an object, an index in an array. With no tokens
  // left the current value is the one sought; a scalar with tokens still left gives none.
  std::optional<std::size_t> descend(const std::vector<std::string>& tokens, std::size_t k) {
    blank();
    if (k == tokens.size()) return i_;
    if (at('{')) {
      ++i_;
      while (at('"')) {
        const std::string key = string_token();
        if (!at(':')) return std::nullopt;
        ++i_;
        // The first match can be taken at once because an accepted document repeats no key.
        if (key == tokens[k]) return descend(tokens, k + 1);
        skip_value();
        if (!at(',')) return std::nullopt;
        ++i_;
      }
      return std::nullopt;
    }
    if (at('[')) {
      std::size_t index = 0;
      const auto& token = tokens[k];
      auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
      // The whole token must be digits, so "-" and "1x" name no element.
      if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
      ++i_;
      for (std::size_t n = 0; !at(']') && i_ < text_.size(); ++n) {
        if (n == index) return descend(tokens, k + 1);
        skip_value();
        // After the last element a closing bracket stands where the comma would be, so an index
        // past the end stops here.
        if (!at(',')) return std::nullopt;
        ++i_;
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t i_ = 0;
};

// "/a/b~1c" -> {"a", "b/c"}
std::vector<std::string> pointer_tokens(const nlohmann::json::json_pointer& where) {
  std::vector<std::string> out;
  const std::string text = where.to_string();
  // Starts past the leading slash. The root pointer is an empty text and gives no tokens, while
  // "/" gives one empty token, the member whose key is empty.
  std::size_t start = 1;
  while (start <= text.size() && !text.empty()) {
    const std::size_t slash = text.find('/', start);
    std::string token =
        text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Moving on by one after each replacement keeps a decoded "~" from being read again: "~01"
    // becomes "~1" and not "/".
    for (std::size_t p = 0; (p = token.find('~', p)) != std::string::npos; ++p) {
      token.replace(p, 2, token.compare(p, 2, "~1") == 0 ? "/" : "~");
    }
    out.push_back(std::move(token));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

template <typename Json>
std::expected<Json, ParseError> parse_with(std::string_view text, StrictOptions options) {
  // The underlying reader takes a NUL byte for the end of the text and would accept whatever
  // came before it; JSON allows a NUL nowhere outside an escape.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    auto pos = position_of(text, nul);
    return std::unexpected(
        ParseError{"syntax error while parsing value - unexpected NUL byte", pos.line, pos.column});
  }
  Json root;
  StrictBuilder<Json> builder(root, options.max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception& ex) {
    // An exception carries no byte offset here, so the error is placed at the start of the text.
    ParseError e{ex.what(), 1, 1};
    return std::unexpected(std::move(e));
  }
  if (ok) return root;
  std::size_t offset = builder.error_offset();
  // The builder has no offset for these two errors, so the text is scanned for it; other messages
  // keep the offset from parse_error.
  if (builder.error().starts_with("duplicate key") || builder.error().starts_with("nesting deeper")) {
    offset = locate_semantic_error(text, builder.error(), options.max_depth);
  }
  auto pos = position_of(text, offset);
  return std::unexpected(ParseError{builder.error().empty() ? "invalid JSON" : builder.error(), pos.line, pos.column});
}

}  // namespace

std::string ParseError::to_string() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::expected<nlohmann::json, ParseError> parse_strict(std::string_view text, StrictOptions options) {
  return parse_with<nlohmann::json>(text, options);
}

// Differs from parse_strict in the result type alone: ordered_json keeps members as written, while
// json sorts them by key.
std::expected<nlohmann::ordered_json, ParseError> parse_strict_ordered(std::string_view text,
                                                                       StrictOptions options) {
  return parse_with<nlohmann::ordered_json>(text, options);
}

std::optional<TextPosition> locate_value(std::string_view text,
                                         const nlohmann::json::json_pointer& where) {
  auto offset = ValueFinder(text).find(pointer_tokens(where));
  if (!offset) return std::nullopt;
  auto p = position_of(text, *offset);
  return TextPosition{p.line, p.column};
}

ParseError error_at(std::string_view text, const nlohmann::json::json_pointer& where,
                    std::string message) {
  const TextPosition at = locate_value(text, where).value_or(TextPosition{});
  return ParseError{std::move(message), at.line, at.column};
}

}  // namespace tavio::json
