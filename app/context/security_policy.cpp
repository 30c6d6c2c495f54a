#include "app/context/security_policy.h"

namespace tavio::app::context {
namespace {

std::string host(std::string_view scheme, std::string_view prefix, std::string_view domain) {
  return std::string(scheme) + "://" + std::string(prefix) + std::string(domain);
}

}  // namespace

shell::CspPolicy content_security_policy() {
  // The maker's API over https: API subdomains of the main domain, every subdomain of the
  // second domain, every subdomain of the main domain.
  const std::vector<std::string> api_https = {host("https", "api.", kMakerMainDomain),
                                              host("https", "*.", kMakerSecondDomain),
                                              host("https", "*.", kMakerMainDomain)};
  const std::string system_host = host("https", "system.", kMakerMainDomain);

  std::vector<std::string> connect = {"'self'", "blob:", "data:"};
  connect.insert(connect.end(), api_https.begin(), api_https.end());
  connect.push_back(host("wss", "api.", kMakerMainDomain));
  connect.push_back(host("wss", "*.", kMakerSecondDomain));
  connect.push_back(system_host);
  connect.push_back("ipc:");
  connect.push_back("http://ipc.localhost");

  std::vector<std::string> frame = {"blob:"};
  frame.insert(frame.end(), api_https.begin(), api_https.end());

  shell::CspPolicy policy;
  policy.directives = {
      {"base-uri", {"'self'"}},
      {"connect-src", connect},
      {"default-src", {"'self'"}},
      {"font-src", {"'self'", "data:"}},
      {"form-action", {"'self'"}},
      {"frame-src", frame},
      {"img-src", {"'self'", "data:", "blob:", "https:"}},
      {"manifest-src", {"'self'"}},
      {"media-src",
       {"'self'", "data:", "blob:", "asset:", "http://asset.localhost", "https://asset.localhost"}},
      {"object-src", {"'none'"}},
      // 'unsafe-inline' stays for older engines; every served page adds hashes, which makes
      // engines that know them ignore it.
      {"script-src", {"'self'", "'unsafe-inline'", "'unsafe-eval'", system_host}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"worker-src", {"'self'", "blob:", "data:"}},
  };
  return policy;
}

std::vector<std::string> asset_protocol_scope() {
  return {"$HOME/Library/Application Support/Tavio_data/**", "$APPDATA/Tavio_data/**",
          "$LOCALDATA/Tavio_data/**", "$APPLOCALDATA/Tavio_data/**"};
}

}  // namespace tavio::app::context
