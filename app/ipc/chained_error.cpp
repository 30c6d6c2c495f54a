#include "app/ipc/chained_error.h"

#include <fmt/format.h>

#include <string_view>

namespace tavio::app {

namespace {

void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  std::size_t start = 0;
  while (true) {
    auto end = text.find('\n', start);
    if (start > 0) {
      out += '\n';
      out += indent;
    }
    out += text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace

ChainedError::ChainedError(std::string text) { chain_.push_back(std::move(text)); }

ChainedError ChainedError::record_error(std::size_t variant, std::string display_text) {
  ChainedError error(std::move(display_text));
  error.record_variant_ = variant;
  return error;
}

ChainedError ChainedError::context(std::string text) && {
  chain_.insert(chain_.begin(), std::move(text));
  return std::move(*this);
}

ChainedError ChainedError::caused_by(std::string text) && {
  chain_.push_back(std::move(text));
  return std::move(*this);
}

std::string ChainedError::report() const {
  std::string out = chain_.front();
  if (chain_.size() == 1) return out;
  out += "\n\nCaused by:";
  const bool numbered = chain_.size() > 2;
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    out += '\n';
    if (numbered) {
      out += fmt::format("{:>5}: ", i - 1);
      append_indented(out, chain_[i], "       ");
    } else {
      out += "    ";
      append_indented(out, chain_[i], "    ");
    }
  }
  return out;
}

}  // namespace tavio::app
