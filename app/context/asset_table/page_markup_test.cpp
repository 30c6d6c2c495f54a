// Preparing pages: nonce placeholders on external http(s) scripts and inline styles only,
// inline script texts collected exactly as stored, markup that only looks like a tag left
// alone, and fixed nonces refused.

#include "app/context/asset_table/page_markup.h"

#include <gtest/gtest.h>

#include "shell/assets.h"

namespace tavio::app::context {
namespace {

// The attribute as it should appear in the output, with its leading space, since it is inserted
// directly behind the last character of the tag's own text.
const std::string kS = " nonce=\"" + std::string(shell::kScriptNoncePlaceholder) + "\"";
const std::string kT = " nonce=\"" + std::string(shell::kStyleNoncePlaceholder) + "\"";

// Each case pairs a page with the page and the script texts expected back. The whole output is
// compared, so a byte changed anywhere outside the added attribute fails too.
TEST(PreparePage, PlaceholdersAndInlineScripts) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
    std::vector<std::string> scripts;
  };
  // The less obvious cases: a script's text ends at the first "</script", which the split
  // "</scr'+'ipt>" does not spell, so the nested "<script>" stays part of one text. "<scripts>" is
  // read as a whole name and differs from "script". In "a < b" no name follows the '<', so it is
  // plain text.
  const std::vector<Case> cases = {
      {"external https script",
       "<script src=\"https://x.example/a.js\"></script>",
       "<script src=\"https://x.example/a.js\"" + kS + "></script>",
       {}},
      {"external http script, unquoted, upper case",
       "<SCRIPT SRC=http://x.example/a.js></SCRIPT>",
       "<SCRIPT SRC=http://x.example/a.js" + kS + "></SCRIPT>",
       {}},
      {"own script needs no nonce",
       "<script src=\"/page.js\" defer></script>",
       "<script src=\"/page.js\" defer></script>",
       {}},
      {"inline script text kept exactly",
       "<script>\n  run(1);\n</script>",
       "<script>\n  run(1);\n</script>",
       {"\n  run(1);\n"}},
      {"data script counts",
       "<script type=\"application/json\" id=\"s\">{\"a\":1}</script>",
       "<script type=\"application/json\" id=\"s\">{\"a\":1}</script>",
       {"{\"a\":1}"}},
      {"empty inline script is no script", "<script></script>", "<script></script>", {}},
      {"markup inside a script is text",
       "<script>if (a<b) document.write('<script>x</scr'+'ipt>')</script>",
       "<script>if (a<b) document.write('<script>x</scr'+'ipt>')</script>",
       {"if (a<b) document.write('<script>x</scr'+'ipt>')"}},
      {"inline style", "<style>p{color:red}</style>", "<style" + kT + ">p{color:red}</style>", {}},
      {"style with attributes",
       "<style media='print'>p{}</style>",
       "<style media='print'" + kT + ">p{}</style>",
       {}},
      {"commented-out script stays out",
       "<!-- <script>evil()</script> --><p>x</p>",
       "<!-- <script>evil()</script> --><p>x</p>",
       {}},
      {"tags that merely start alike",
       "<scripts><styled><p>a < b</p>",
       "<scripts><styled><p>a < b</p>",
       {}},
      {"quoted > inside an attribute",
       "<script src=\"https://x.example/?a>b\"></script>",
       "<script src=\"https://x.example/?a>b\"" + kS + "></script>",
       {}},
      {"scripts in document order",
       "<script>one()</script><p/><script>two()</script>",
       "<script>one()</script><p/><script>two()</script>",
       {"one()", "two()"}},
  };
  for (const auto& c : cases) {
    auto page = prepare_page(c.in);
    // Stops at the first refused page, because the checks below would read a result that is not
    // there.
    ASSERT_TRUE(page.has_value()) << c.name << ": " << page.error();
    EXPECT_EQ(page->html, c.out) << c.name;
    EXPECT_EQ(page->inline_scripts, c.scripts) << c.name;
  }
}

TEST(PreparePage, RefusesFixedNoncesAndBrokenTags) {
  // The first two carry a nonce, quoted and unquoted. In the third the src value never finds its
  // closing quote, and the last ends before any '>'.
  for (const char* bad : {"<script nonce=\"abc\" src=\"https://x.example/a.js\"></script>",
                          "<style nonce=abc>p{}</style>",
                          "<script src=\"https://x.example/a.js></script>", "<style"}) {
    EXPECT_FALSE(prepare_page(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tavio::app::context
