#pragma once
// Prepares an HTML page for the asset table: external scripts loaded over http(s) and inline
// style elements get a nonce attribute holding the placeholder the shell replaces with a fresh
// nonce on every load; the texts of the page's non-empty inline scripts are collected so
// their hashes can go into the policy. A page that already carries a nonce is refused: a
// fixed nonce would be the same on every load.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::app::context {

struct PreparedPage {
  std::string html;
  // Texts of inline script elements (data scripts included), exactly as the page holds them,
  // in document order.
  std::vector<std::string> inline_scripts;
};

std::expected<PreparedPage, std::string> prepare_page(std::string_view html);

}  // namespace tavio::app::context
