#include "shell/recovered_member.h"

#include <string>
#include <vector>

namespace tavio::shell {
namespace {

using nlohmann::json;

class MemberFinder final : public nlohmann::json_sax<json> {
 public:
  explicit MemberFinder(std::string_view key) : key_(key) {}

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
  bool string(string_t& v) override { return scalar(json(std::move(v))); }
  bool binary(binary_t&) override { return scalar(json()); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    ++events_;
    wanted_ = at_top() && k == key_;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed_ = true;
    return false;
  }

  // The text ended early at a NUL byte, which is no part of JSON: an error where it stands.
  void fail_at_end() {
    if (!failed_) ++events_;  // what was read last is not known to be complete
    failed_ = true;
  }

  std::optional<json> result() const {
    if (!seen_ || unusable_) return std::nullopt;
    // The last value read before an error may be a prefix of what was meant.
    if (failed_ && last_at_ == events_) return std::nullopt;
    return value_;
  }

 private:
  bool at_top() const { return containers_.size() == 1 && containers_.front(); }

  bool scalar(json v) {
    ++events_;
    if (take_wanted()) {
      if (seen_ && v != value_) unusable_ = true;
      value_ = std::move(v);
      seen_ = true;
      last_at_ = events_;
    }
    return true;
  }

  bool open(bool object) {
    ++events_;
    if (take_wanted()) unusable_ = true;  // only a scalar names anything
    containers_.push_back(object);
    return true;
  }

  bool close() {
    ++events_;
    if (!containers_.empty()) containers_.pop_back();
    return true;
  }

  // True when this value belongs to `key` at the top level.
  bool take_wanted() {
    bool wanted = wanted_ && at_top();
    wanted_ = false;
    return wanted;
  }

  std::string_view key_;
  std::vector<bool> containers_;  // true: object
  bool wanted_ = false;
  bool seen_ = false;
  bool unusable_ = false;
  bool failed_ = false;
  json value_;
  std::size_t events_ = 0;
  std::size_t last_at_ = 0;
};

}  // namespace

std::optional<json> recover_top_level_member(std::string_view text, std::string_view key) {
  MemberFinder finder(key);
  // The reader stops at a NUL byte as if the text ended there and would take what came before
  // it for a whole message.
  auto nul = text.find('\0');
  auto readable = text.substr(0, nul);
  (void)json::sax_parse(readable.begin(), readable.end(), &finder, json::input_format_t::json,
                        /*strict=*/true);
  if (nul != std::string_view::npos) finder.fail_at_end();
  return finder.result();
}

}  // namespace tavio::shell
