#include "testing/genie/fake_genie_server.h"

// The compiled cpp-httplib library is built with these; its classes must be seen the same way.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "testing/test_certificates.h"

namespace tavio::testing {
namespace {

constexpr std::string_view kEndpoint = "/4DSOAP/DOC";

// Double quotes are escaped in attributes only. Requests are compared byte for byte with what this
// writes, so a client that also escapes quotes in element text is refused.
std::string escape(std::string_view text, bool attribute) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"' && attribute) {
      out += "&quot;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// One pass from left to right, so text that an entity produces is not decoded again: "&amp;lt;"
// becomes "&lt;", not "<". Other entities stay as they are.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto rest = text.substr(i);
    if (rest.starts_with("&amp;")) {
      // Skips one less than the entity's length, as the loop's own step adds the last one: 4 + 1
      // for the five characters of "&amp;".
      out.push_back('&'), i += 4;
    } else if (rest.starts_with("&lt;")) {
      out.push_back('<'), i += 3;
    } else if (rest.starts_with("&gt;")) {
      out.push_back('>'), i += 3;
    } else if (rest.starts_with("&quot;")) {
      out.push_back('"'), i += 5;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The envelope exactly as a well-behaved client writes it, from our own writer.
std::string expected_envelope(const std::string& xmlns, const std::string& operation,
                              const std::vector<std::pair<std::string, std::string>>& params) {
  std::string element = "<" + operation + " xmlns=\"" + escape(xmlns, true) + "\">";
  for (const auto& [name, value] : params) {
    // An empty value must be a self-closing tag here. parse_request reads both spellings as "", so
    // a start and end tag with nothing between them is rebuilt differently and fails the
    // comparison.
    element += value.empty() ? "<" + name + "/>"
                             : "<" + name + ">" + escape(value, false) + "</" + name + ">";
  }
  element += "</" + operation + ">";
  // The line breaks and indentation are part of the comparison, and parse_request looks for the
  // same ones before the request element.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "            <soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
         "                <soap:Body>\n"
         "                    " +
         element +
         "\n"
         "                </soap:Body>\n"
         "            </soap:Envelope>";
}

// The filing request is a fixed text of its own: every parameter on a line of its own,
// values escaped for "&", "<" and ">" only, empty values as start and end tag.
std::string expected_place_envelope(
    const std::string& xmlns, const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "            <soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
      "                <soap:Body>\n"
      "                    <WS_PR_PlaceDocument xmlns=\"" +
      escape(xmlns, true) + "\">";
  for (const auto& [name, value] : params) {
    // The line break and indentation come before each parameter, which is why parse_request skips
    // blanks for this operation.
    out += "\n                        <" + name + ">" + escape(value, false) + "</" + name + ">";
  }
  out +=
      "\n                    </WS_PR_PlaceDocument>\n"
      "                </soap:Body>\n"
      "            </soap:Envelope>";
  return out;
}

// Finds the request element and its flat parameters; false when the body is not shaped so.
bool parse_request(std::string_view body, std::string& operation,
                   std::vector<std::pair<std::string, std::string>>& params) {
  // Includes the indentation, so a body laid out otherwise is refused here. On failure `operation`
  // and `params` keep what was read so far, and the handler records them that way.
  constexpr std::string_view kOpen = "<soap:Body>\n                    <";
  auto at = body.find(kOpen);
  if (at == std::string_view::npos) return false;
  auto rest = body.substr(at + kOpen.size());
  // The name ends at the space before xmlns, or at the bracket when there is no attribute.
  auto name_end = rest.find_first_of(" >");
  if (name_end == std::string_view::npos) return false;
  operation = std::string(rest.substr(0, name_end));
  auto tag_end = rest.find('>');
  rest = rest.substr(tag_end + 1);
  const std::string closing = "</" + operation + ">";
  while (true) {
    // Only the filing request puts line breaks and indentation between its parameters.
    if (operation == "WS_PR_PlaceDocument") {
      auto first = rest.find_first_not_of(" \n");
      if (first == std::string_view::npos) return false;
      rest = rest.substr(first);
    }
    // What follows the closing tag is not looked at; the handler's comparison of the whole body
    // covers it.
    if (rest.starts_with(closing)) break;
    if (!rest.starts_with("<")) return false;
    auto end = rest.find('>');
    if (end == std::string_view::npos) return false;
    auto tag = rest.substr(1, end - 1);
    if (tag.ends_with("/")) {
      params.emplace_back(std::string(tag.substr(0, tag.size() - 1)), "");
      rest = rest.substr(end + 1);
      continue;
    }
    // The closing tag is built from the whole opening tag, so a parameter with attributes finds no
    // match and the parse fails. Nested elements are not read as parameters: they stay text inside
    // the value.
    auto close = "</" + std::string(tag) + ">";
    auto value_end = rest.find(close, end + 1);
    if (value_end == std::string_view::npos) return false;
    // For "<A>x</A>", `end` is 2 and `value_end` is 4, so the value starts at 3 and is 4 - 2 - 1 =
    // 1 character long.
    params.emplace_back(std::string(tag), unescape(rest.substr(end + 1, value_end - end - 1)));
    rest = rest.substr(value_end + close.size());
  }
  return true;
}

// Two digits a byte, high half first: the byte 0xAF gives "AF", and 8 bytes give 16 digits.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  RAND_bytes(buf.data(), static_cast<int>(buf.size()));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (auto b : buf) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string base64(std::string_view bytes) {
  // Four characters for every three bytes begun, plus one for the terminating zero that
  // EVP_EncodeBlock writes. Four bytes need 4 * 2 + 1 = 9; the call returns 8, and the resize
  // drops the zero.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The server's identity from a throw-away CA no client trusts: verification must fail
// unless the client is told to accept the server's own certificate.
struct ServerIdentity {
  // Both are owned here and freed with the object. The constructor's copy goes at the end of its
  // TLS block, while the server's OpenSSL context holds references of its own.
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  ~ServerIdentity() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// Fills `out` or throws. If just one of the two could be read, the caller's ServerIdentity still
// frees it while the exception passes.
void load_identity(ServerIdentity& out) {
  auto made = make_test_certificates("Fake Genie CA");
  if (!made) throw std::runtime_error("test certificates: " + made.error());
  // The BIO reads the string in place and does not copy it, so `made` must live until the PEM is
  // parsed.
  BIO* cert_bio =
      BIO_new_mem_buf(made->server_cert_pem.data(), static_cast<int>(made->server_cert_pem.size()));
  out.cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio =
      BIO_new_mem_buf(made->server_key_pem.data(), static_cast<int>(made->server_key_pem.size()));
  out.key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (out.cert == nullptr || out.key == nullptr) throw std::runtime_error("unreadable test PEM");
}

}  // namespace

// The first parameter of that name. A missing one and an empty one both give "", so a test that
// must tell them apart has to look at `params`.
std::string FakeGenieServer::Received::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

// Held by pointer, which keeps httplib and OpenSSL out of the header. The mutex guards the members
// below it; the server, thread and port are set up by the constructor.
struct FakeGenieServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable changed;
  // Replies used once each, in the order they were added, by operation.
  std::map<std::string, std::deque<Reply>> scripted;
  // Standing answers by operation: the children of the response element, used again for every
  // call.
  std::map<std::string, std::string> answers;
  std::vector<Received> received;
  std::vector<std::string> mismatches;
  // Every ID handed out, in order, kept after it is closed or expired; `open` has those that still
  // work.
  std::vector<std::string> issued;
  std::set<std::string> open;
  // Operations whose requests must wait; `held` counts the requests waiting now for each.
  std::set<std::string> gated;
  std::map<std::string, std::size_t> held;
  bool stopping = false;
  int next_id = 1;
};

FakeGenieServer::FakeGenieServer() : FakeGenieServer(Options{}) {}

FakeGenieServer::FakeGenieServer(Options options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  if (options_.tls) {
    ServerIdentity identity;
    load_identity(identity);
    impl_->server = std::make_unique<httplib::SSLServer>(identity.cert, identity.key);
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  // The handler works through these two pointers, so both must stay valid until the destructor has
  // joined the server's thread.
  auto* impl = impl_.get();
  const Options* opts = &options_;

  // The pattern matches any path, so that a POST to a wrong one is recorded before it gets its
  // 404.
  impl->server->Post(".*", [impl, opts](const httplib::Request& req, httplib::Response& res) {
    Received got;
    got.path = req.path;
    got.soap_action = req.get_header_value("SOAPAction");
    got.content_type = req.get_header_value("Content-Type");
    got.body = req.body;
    bool parsed = parse_request(req.body, got.operation, got.params);
    // The expected text is rebuilt from the parameters the client sent. This checks layout,
    // escaping and namespace, but not whether the right parameters came in the right order; a test
    // has to check those through `params`.
    got.envelope_ok =
        parsed && req.body == (got.operation == "WS_PR_PlaceDocument"
                                   ? expected_place_envelope(opts->xmlns, got.params)
                                   : expected_envelope(opts->xmlns, got.operation, got.params));

    // Kept until the handler returns, except while it waits at a hold, so requests are answered
    // one at a time and see a consistent state.
    std::unique_lock lock(impl->mutex);
    // Recorded before any check, so requests() also has those refused with 404 or 400.
    impl->received.push_back(got);
    impl->changed.notify_all();
    if (req.path != kEndpoint) {
      res.status = 404;
      res.set_content("<html><body><h1>404 Not Found</h1></body></html>", "text/html");
      return;
    }
    std::string problem;
    // The first difference found is the one reported: with a wrong envelope, the headers are not
    // looked at.
    if (!got.envelope_ok) {
      problem = "envelope differs from the expected bytes: " + req.body;
    } else if (got.soap_action != "Genie_WebService#" + got.operation) {
      problem = "SOAPAction " + got.soap_action + " for " + got.operation;
    } else if (got.content_type != "text/xml; charset=utf-8") {
      problem = "Content-Type " + got.content_type;
    }
    // A refused request ends here, before the hold and the scripted replies, so it neither waits
    // nor uses up a reply meant for a correct one.
    if (!problem.empty()) {
      impl->mismatches.push_back(problem);
      res.status = 400;
      res.set_content("bad request", "text/plain");
      return;
    }

    if (impl->gated.contains(got.operation)) {
      // Counted and announced before waiting, which is what wait_held looks for.
      ++impl->held[got.operation];
      impl->changed.notify_all();
      // Waiting gives up the mutex, so other requests, release() and the destructor can go on.
      // Shutdown ends the wait too; otherwise this handler would keep the server's thread from
      // finishing.
      impl->changed.wait(lock,
                         [&] { return impl->stopping || !impl->gated.contains(got.operation); });
      --impl->held[got.operation];
    }

    // Looked up after the hold, so a reply scripted while the request waits is still used.
    // Scripted replies come before the built-in ones and leave the connection IDs alone: a
    // scripted s44D_NewConnection opens no ID.
    auto& queue = impl->scripted[got.operation];
    if (!queue.empty()) {
      Reply reply = std::move(queue.front());
      queue.pop_front();
      res.status = reply.status;
      res.set_content(reply.body, reply.content_type.c_str());
      return;
    }

    // Also leaves the request's ID in `id`, which s44D_CloseConnection needs in order to erase it.
    auto known_id = [&](std::string& id) {
      id = got.param("s44D_vConnectionID");
      return impl->open.contains(id);
    };
    // API errors go out with HTTP status 200 as well; the client has to read them from the error
    // code in the body.
    auto reply_ok = [&](std::string_view children) {
      auto r = ok(got.operation, children);
      res.status = r.status;
      res.set_content(r.body, r.content_type.c_str());
    };
    auto code = [](int c) { return "<s44D_vL_Error>" + std::to_string(c) + "</s44D_vL_Error>"; };
    std::string id;
    if (got.operation == "s44D_NewConnection") {
      // The sender is checked before the password, so a login with both wrong gets -9979.
      if (got.param("s44D_vT_Sender") != opts->sender) {
        reply_ok(code(-9979) + "<s44D_vConnectionID></s44D_vConnectionID>");
      } else if (got.param("s44D_vT_Password") != opts->password) {
        reply_ok(code(-9980) + "<s44D_vConnectionID></s44D_vConnectionID>");
      } else {
        // The counter alone makes each ID different, and the random part keeps it from being
        // predicted: "CID1-" and 16 hex digits, then "CID2-" and 16 others.
        id = "CID" + std::to_string(impl->next_id++) + "-" + random_hex(8);
        impl->issued.push_back(id);
        impl->open.insert(id);
        reply_ok(code(0) + "<s44D_vConnectionID xsi:type=\"xsd:string\">" + id +
                 "</s44D_vConnectionID>");
      }
    } else if (got.operation == "s44D_CloseConnection") {
      // Closing works once; a second close of the same ID gets the unknown-ID code.
      if (known_id(id)) {
        impl->open.erase(id);
        reply_ok(code(0));
      } else {
        reply_ok(code(opts->unknown_id_code));
      }
    } else if (got.operation == "WS_PR_GetVersion") {
      reply_ok(known_id(id)
                   ? code(0) + "<s44D_vR_Version>" + opts->version_text + "</s44D_vR_Version>"
                   : code(opts->unknown_id_code) + "<s44D_vR_Version>0</s44D_vR_Version>");
    } else if (got.operation == "WS_PR_GetDrs") {
      reply_ok(known_id(id) ? code(0) + "<s44D_vX_Output>" + base64(opts->practitioners_xml) +
                                  "</s44D_vX_Output>"
                            : code(opts->unknown_id_code) + "<s44D_vX_Output></s44D_vX_Output>");
    } else if (auto standing = impl->answers.find(got.operation); standing != impl->answers.end()) {
      // Unknown IDs get the refusal with empty outputs, so that it reads as an API error.
      reply_ok(known_id(id) ? standing->second
                            : code(opts->unknown_id_code) +
                                  "<s44D_vX_Output></s44D_vX_Output><s44D_vT_Output/>");
    } else {
      // Reached when an operation has no scripted reply, no built-in answer and no standing one.
      res.status = 500;
      res.set_content(
          "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
          "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode>"
          "<faultstring>Unknown operation</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
          "</SOAP-ENV:Envelope>",
          "text/xml; charset=utf-8");
    }
  });

  // Bound here, before the thread starts, so that the port is known and a failure to bind reaches
  // the test as an exception from the constructor.
  impl->port = impl->server->bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) throw std::runtime_error("fake Genie server could not bind");
  impl->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  // Gives the new thread about five seconds to start serving, checking every millisecond.
  for (int i = 0; i < 5000 && !impl->server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeGenieServer::~FakeGenieServer() {
  {
    // `stopping` is set under the mutex and before stop(): a held handler must see it and return,
    // or the join below would wait for it without end.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeGenieServer::url() const {
  return std::string(options_.tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port);
}

int FakeGenieServer::port() const { return impl_->port; }

// Adds to the queue: two calls for one operation answer its next two requests, and later ones get
// the usual answer again.
void FakeGenieServer::script(std::string operation, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripted[std::move(operation)].push_back(std::move(reply));
}

// `children` goes into the envelope as it is, so values in it must be escaped already, as
// text_output does.
FakeGenieServer::Reply FakeGenieServer::ok(std::string_view operation, std::string_view children) {
  return Reply{200, "text/xml; charset=utf-8", response_envelope(operation, children)};
}

std::string FakeGenieServer::response_envelope(std::string_view operation,
                                               std::string_view children) {
  std::string op(operation);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:ns1=\"http://genie.test/webservice\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<SOAP-ENV:Body><ns1:" +
         op + "Response>" + std::string(children) + "</ns1:" + op +
         "Response></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Replaces an earlier standing answer of that operation. The four operations the handler answers
// itself are matched first, so for those only script() changes the reply.
void FakeGenieServer::answer(std::string operation, std::string children) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[std::move(operation)] = std::move(children);
}

// Base64 has no characters that XML must escape, so the document goes in directly, unlike in
// text_output.
std::string FakeGenieServer::blob_output(std::string_view document, int code) {
  return "<s44D_vL_Error>" + std::to_string(code) + "</s44D_vL_Error><s44D_vX_Output>" +
         base64(document) + "</s44D_vX_Output>";
}

std::string FakeGenieServer::text_output(std::string_view document, int code) {
  return "<s44D_vL_Error>" + std::to_string(code) + "</s44D_vL_Error><s44D_vT_Output>" +
         escape(document, false) + "</s44D_vT_Output>";
}

std::string FakeGenieServer::base64_of(std::string_view bytes) { return base64(bytes); }

// Makes every ID given out so far unknown: its next use gets unknown_id_code, as if the session
// had run out. issued_ids() still lists them.
void FakeGenieServer::expire_sessions() {
  std::lock_guard lock(impl_->mutex);
  impl_->open.clear();
}

std::vector<std::string> FakeGenieServer::issued_ids() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->issued;
}

// In the set's text order, not the order of issue: "CID10-" comes before "CID2-".
std::vector<std::string> FakeGenieServer::open_ids() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->open.begin(), impl_->open.end()};
}

// Every request for the operation waits from now on, not just the next one, until release() or the
// server's end.
void FakeGenieServer::hold(std::string operation) {
  std::lock_guard lock(impl_->mutex);
  impl_->gated.insert(std::move(operation));
}

void FakeGenieServer::release(const std::string& operation) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->gated.erase(operation);
  }
  // Wakes all waiters, since holds of other operations and wait_held share this condition
  // variable; each checks its own condition again.
  impl_->changed.notify_all();
}

// Counts requests waiting at the same moment, not all that were ever held. False when there are
// still fewer than `count` after `limit`.
bool FakeGenieServer::wait_held(const std::string& operation, std::size_t count,
                                std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->held[operation] >= count; });
}

std::vector<FakeGenieServer::Received> FakeGenieServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::vector<FakeGenieServer::Received> FakeGenieServer::requests_for(
    std::string_view operation) const {
  std::vector<Received> out;
  // requests() takes the mutex and returns a copy, so this method must not lock it as well, and
  // moving elements out leaves the record intact.
  for (auto& r : requests()) {
    if (r.operation == operation) out.push_back(std::move(r));
  }
  return out;
}

// Refused requests count too, if their operation could be read.
std::size_t FakeGenieServer::count(std::string_view operation) const {
  return requests_for(operation).size();
}

// Requests to a wrong path are not in here; they show up in requests() alone.
std::vector<std::string> FakeGenieServer::mismatches() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->mismatches;
}

}  // namespace tavio::testing
