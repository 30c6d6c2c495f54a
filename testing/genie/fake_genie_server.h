#pragma once
// A stand-in for a practice's Genie SOAP service, on 127.0.0.1 and an OS-chosen port, plain
// or TLS (a certificate from a throw-away CA that no client trusts).
//
// It rebuilds every envelope it receives from the operation and parameters it finds in it,
// with a writer of its own, and compares byte for byte: a request that differs, or that comes
// with another SOAPAction or Content-Type, is answered 400 and listed in mismatches().
// Built in: sessions (s44D_NewConnection checks sender and password and issues IDs,
// s44D_CloseConnection ends them, other operations answer 10128 for IDs it does not know),
// WS_PR_GetVersion and WS_PR_GetDrs; standing answers set with answer() for the other
// operations. The filing request (WS_PR_PlaceDocument) is checked against its own fixed
// layout. Scripted replies for an operation are used first, one per
// request. A gate holds the requests of an operation until the test releases them, so tests
// can line up concurrent callers.
//
// Needs cpp-httplib and OpenSSL at link time (link PkgConfig::CPPHTTPLIB, OpenSSL::SSL).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavio::testing {

class FakeGenieServer {
 public:
  struct Options {
    bool tls = false;
    std::string xmlns = "http://genie.test/webservice";
    std::string sender = "reception";
    std::string password = "Pa55-w0rd&<mine>";
    // The text of s44D_vR_Version in WS_PR_GetVersion replies.
    std::string version_text = "\n  19.3\n";
    // The practitioner document sent (base64) by WS_PR_GetDrs.
    std::string practitioners_xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><doctors>"
        "<doctor><id>1</id><firstname>Ann</firstname><surname>Lee</surname></doctor>"
        "<doctor><id>2</id><firstname>Ben</firstname><surname>O&apos;Hara</surname></doctor>"
        "</doctors>";
    // The code for requests whose connection ID the server does not know (10128 or -15777).
    int unknown_id_code = 10128;
  };

  struct Reply {
    int status = 200;
    std::string content_type = "text/xml; charset=utf-8";
    std::string body;
  };

  struct Received {
    std::string path;
    std::string soap_action;
    std::string content_type;
    std::string body;
    std::string operation;  // the request element's name, empty when none was found
    std::vector<std::pair<std::string, std::string>> params;  // unescaped values
    bool envelope_ok = false;

    std::string param(std::string_view name) const;
  };

  FakeGenieServer();
  explicit FakeGenieServer(Options options);
  ~FakeGenieServer();
  FakeGenieServer(const FakeGenieServer&) = delete;
  FakeGenieServer& operator=(const FakeGenieServer&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT": the instance URL for the client.
  std::string url() const;
  int port() const;
  const Options& options() const { return options_; }

  // The next request for `operation` gets this reply instead of the built-in one.
  void script(std::string operation, Reply reply);
  // A 200 reply whose body holds `children` inside <ns1:OPERATIONResponse>.
  static Reply ok(std::string_view operation, std::string_view children);
  // The SOAP 1.1 envelope of a reply, with the "SOAP-ENV" prefix.
  static std::string response_envelope(std::string_view operation, std::string_view children);

  // The reply children for `operation` while the request's connection ID is open; requests
  // with another ID meet unknown_id_code.
  void answer(std::string operation, std::string children);
  // Reply children: the code and the document as an output BLOB (base64) or as escaped text.
  static std::string blob_output(std::string_view document, int code = 0);
  static std::string text_output(std::string_view document, int code = 0);
  static std::string base64_of(std::string_view bytes);

  // Forgets every issued connection ID: later requests that carry one meet unknown_id_code.
  void expire_sessions();
  std::vector<std::string> issued_ids() const;
  std::vector<std::string> open_ids() const;

  // Requests for `operation` wait until released (also released when the server stops).
  void hold(std::string operation);
  void release(const std::string& operation);
  // Waits (really, bounded) until `count` requests of `operation` are held.
  bool wait_held(const std::string& operation, std::size_t count,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

  std::vector<Received> requests() const;
  std::vector<Received> requests_for(std::string_view operation) const;
  std::size_t count(std::string_view operation) const;
  std::vector<std::string> mismatches() const;

 private:
  struct Impl;
  Options options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavio::testing
