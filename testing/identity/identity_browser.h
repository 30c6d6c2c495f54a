#pragma once
// The system browser's part of a sign-in, played by a test against an identity service on
// 127.0.0.1: it keeps the cookies the service sets (by name and path), follows the service's
// redirects and submits the forms of its pages, until the service sends the browser to an
// address of another origin, the post-sign-in page, which it does not visit.
//
//   IdentityBrowser browser(provider.issuer());
//   auto landing = browser.sign_in(auth_url, "clinician-1", "any password");
//   // landing: "https://…/auth/post-sign-in?code=…&state=…"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavio::testing {

class IdentityBrowser {
 public:
  // `origin`: "http://127.0.0.1:PORT"; the browser never sends anything elsewhere.
  explicit IdentityBrowser(std::string origin);

  struct Page {
    std::string address;  // where the page was fetched from
    std::string body;
  };
  // A page of the origin, or the address outside it that the service redirected to.
  struct Outcome {
    std::optional<Page> page;
    std::string left_to;
  };

  // Fetches `address` and follows the redirects within the origin.
  std::expected<Outcome, std::string> open(const std::string& address);
  // Posts the page's form: its named inputs with their values, `fields` taking precedence.
  std::expected<Outcome, std::string> submit(const Page& page, const std::map<std::string, std::string>& fields);

  // Opens the authorize address and submits every form the service shows (`login` and
  // `password` where a page asks for them) until it redirects elsewhere: that address.
  std::expected<std::string, std::string> sign_in(const std::string& authorize_address, const std::string& login,
                                                  const std::string& password);

  // The cookie names kept right now.
  std::vector<std::string> cookie_names() const;

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string path;
  };
  std::expected<Outcome, std::string> request(std::string method, std::string address, std::string form_body);
  std::string cookie_header(const std::string& path) const;
  void keep_cookie(const std::string& set_cookie, const std::string& request_path);

  std::string origin_;
  std::vector<Cookie> cookies_;
};

}  // namespace tavio::testing
