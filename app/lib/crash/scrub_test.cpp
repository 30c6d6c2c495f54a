#include "app/lib/crash/scrub.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavio::app::crash {
namespace {

TEST(ScrubText, SecretsQueriesAndForeignPathsAreRedacted) {
  const std::vector<std::filesystem::path> product = {"/home/u/.local/share/com.Tavio.dev"};
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain words stay", "plain words stay"},
      {"[deep_link] taviovelmar://callback?code=abc&state=x",
       "[deep_link] taviovelmar://callback?<redacted>"},
      {"GET https://api.example/v1/x#frag", "GET https://api.example/v1/x#<redacted>"},
      {"https://user:pw@host/p", "https://<redacted>@host/p"},
      {"https://user:pa/ss@host/p", "https://<redacted>@host/p"},
      {"https://user:pa?ss@host/p", "https://<redacted>@host/p"},
      {"https://user:pa#ss@host/p", "https://<redacted>@host/p"},
      {"https://host:8443/p?mail=a@b", "https://host:8443/p?<redacted>"},
      {"read /home/alice/Patients/Smith.HIV-result", "read <redacted>"},
      {"Authorization: Bearer abc.def", "Authorization: Bearer <redacted>"},
      {"token=abc123 next", "token=<redacted> next"},
      {"password: hunter2", "password: <redacted>"},
      {"jwt eyJhbGciOi.eyJzdWIi.sig", "jwt <redacted>"},
      {"key 0123456789abcdef0123456789abcdef0", "key <redacted>"},
      {"[GDT] read /home/u/inbox/Patient_Meier.gdt failed", "[GDT] read <redacted>.gdt failed"},
      {"file '/srv/x/no_extension'", "file '<redacted>'"},
      {"C:\\Users\\Anna\\note.pdf", "<redacted>.pdf"},
      {"kept /home/u/.local/share/com.Tavio.dev/tmp/a.wav",
       "kept /home/u/.local/share/com.Tavio.dev/tmp/a.wav"},
      {"lookalike /home/u/.local/share/com.Tavio.devil/a.wav", "lookalike <redacted>.wav"},
      {"error_code=AUDIO_MIC_EMPTY", "error_code=AUDIO_MIC_EMPTY"},
      {"gdt::watcher ok", "gdt::watcher ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_text(c.in, product), c.out) << c.in;
}

TEST(ScrubJson, SensitiveKeysAndNestedStrings) {
  nlohmann::json v = {{"token", "abc"},
                      {"list", {"see /etc/shadow.bak", 3}},
                      {"nested", {{"message", "url https://h/p?q=1"}}}};
  scrub_json(v);
  EXPECT_EQ(v["token"], "<redacted>");
  EXPECT_EQ(v["list"][0], "see <redacted>.bak");
  EXPECT_EQ(v["list"][1], 3);
  EXPECT_EQ(v["nested"]["message"], "url https://h/p?<redacted>");
}

}  // namespace
}  // namespace tavio::app::crash
