#include "app/lib/app_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavio::app {
namespace {

struct Case {
  const char* name;
  void (*change)(AppConfig&);
  std::vector<std::pair<std::string, std::vector<std::string>>> expected;  // field -> messages
};

std::vector<std::pair<std::string, std::vector<std::string>>> flatten(
    const std::vector<auth0::FieldErrors>& errors) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& f : errors) {
    std::vector<std::string> messages;
    for (const auto& e : f.errors) messages.push_back(e.text());
    out.emplace_back(f.field, messages);
  }
  return out;
}

TEST(AppConfigValidation, ReportsEveryFailingRuleWithItsField) {
  const Case cases[] = {
      {"builtin values", [](AppConfig&) {}, {}},
      {"empty endpoint",
       [](AppConfig& c) { c.sentry_dsn.clear(); },
       {{"sentry_dsn", {"sentry_dsn must not be empty"}}}},
      {"empty return address fails both rules",
       [](AppConfig& c) { c.auth0.redirect_uri.clear(); },
       {{"auth0.redirect_uri",
         {"redirect_uri must not be empty", "redirect_uri must be a valid url"}}}},
      {"return address that is no url",
       [](AppConfig& c) { c.auth0.redirect_uri = "post sign in"; },
       {{"auth0.redirect_uri", {"redirect_uri must be a valid url"}}}},
      {"empty scope has the rule's default text",
       [](AppConfig& c) { c.auth0.default_scope.clear(); },
       {{"auth0.default_scope", {"must be at least 1 characters long"}}}},
      {"both sections together",
       [](AppConfig& c) {
         c.auth0.domain.clear();
         c.auth0.client_id.clear();
         c.auth0.audience.clear();
         c.sentry_dsn.clear();
       },
       {{"auth0.domain", {"domain must not be empty"}},
        {"auth0.client_id", {"client_id must not be empty"}},
        {"auth0.audience", {"audience must not be empty"}},
        {"sentry_dsn", {"sentry_dsn must not be empty"}}}},
  };
  for (const auto& c : cases) {
    auto config = AppConfig::builtin();
    c.change(config);
    EXPECT_EQ(flatten(config.validate()), c.expected) << c.name;
  }
}

TEST(AppConfigValidation, LengthRulesRecordMinimumAndValue) {
  auto config = AppConfig::builtin();
  config.auth0.redirect_uri.clear();
  auto errors = config.validate();
  ASSERT_EQ(errors.size(), 1u);
  ASSERT_EQ(errors[0].errors.size(), 2u);
  EXPECT_EQ(errors[0].errors[0].kind, "length");
  EXPECT_EQ(errors[0].errors[0].min, 1u);
  EXPECT_EQ(errors[0].errors[1].kind, "url");
  EXPECT_EQ(errors[0].errors[1].min, std::nullopt);
}

TEST(AppConfigLoad, BuiltinValuesPassAndOverridesApply) {
  ::unsetenv("TAVIO_AUTH0_DOMAIN");
  ::unsetenv("TAVIO_AUTH0_CLIENT_ID");
  ::setenv("TAVIO_CRASH_DSN", "http://abc@127.0.0.1:1/2", 1);
  auto loaded = AppConfig::load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->sentry_dsn, "http://abc@127.0.0.1:1/2");
  EXPECT_EQ(loaded->auth0.default_scope, "openid profile email offline_access");

  // Set but empty still overrides, so a test can make the configuration fail.
  ::setenv("TAVIO_CRASH_DSN", "", 1);
  auto failed = AppConfig::load();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().debug_form(),
            "ValidationFailed(\"sentry_dsn: sentry_dsn must not be empty\")");
  ::unsetenv("TAVIO_CRASH_DSN");
  EXPECT_TRUE(AppConfig::load().has_value());
}

TEST(ConfigError, DebugFormQuotesWithEscapes) {
  ConfigError e{"a \"b\"\nc\\d"};
  EXPECT_EQ(e.debug_form(), "ValidationFailed(\"a \\\"b\\\"\\nc\\\\d\")");
}

}  // namespace
}  // namespace tavio::app
