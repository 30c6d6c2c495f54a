#pragma once
// The crash-report endpoint address: scheme://PUBLIC_KEY@HOST[:PORT]/PROJECT_ID. Events go to
// the project's event address on that host; the public key travels in a header. Only https
// is accepted, except plain http to a loopback host (local doubles in tests).

#include <expected>
#include <string>
#include <string_view>

namespace tavio::app::crash {

struct Dsn {
  std::string scheme;
  std::string public_key;
  std::string host;
  int port = 0;  // 0: the scheme's default
  std::string project_id;

  static std::expected<Dsn, std::string> parse(std::string_view text);
  std::string events_url() const;
};

}  // namespace tavio::app::crash
