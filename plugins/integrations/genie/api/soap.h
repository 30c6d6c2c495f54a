#pragma once
// The SOAP transport of a Genie client and the exchange every operation runs:
// write the request element, strip the declaration, wrap the envelope, POST it, cut the
// payload out of the reply.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/integrations/genie/api/error.h"
#include "plugins/integrations/genie/api/xml_writer.h"

namespace tavio::genie {

class CrashReports;
class RenewalState;
class SoapTransport;

// Opens a fresh session with the client's sender and password; yields the new connection ID.
using RenewalHandler =
    std::function<boost::asio::awaitable<std::expected<std::string, GenieError>>()>;

// Holds the renewal handler; set once when the client is built and never replaced, so every
// copy sees it without locking.
class RenewalHandlerCell {
 public:
  // False when a handler is already set (the new one is dropped).
  bool set(RenewalHandler handler);
  std::shared_ptr<const RenewalHandler> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const RenewalHandler> handler_;
};

struct SoapClient {
  std::string instance_url;
  std::shared_ptr<SoapTransport> http;
  std::shared_ptr<RenewalHandlerCell> renewal_handler;
  std::shared_ptr<RenewalState> renewal;
  // Client settings shared by the exchange: the Genie namespace of every request element and
  // where error reports and session breadcrumbs go (may be null).
  std::string xmlns;
  std::shared_ptr<CrashReports> crash_reports;

  // Renews the session once for every task that meets an expired session at the same time:
  // true when renewed (by this task or one it waited for), false when there is no handler or
  // this task's renewal failed.
  boost::asio::awaitable<bool> renew_session_shared() const;
};

// Whether the exchange's TRACE lines may show the request and reply bodies. Bodies that carry
// patient data (names searched for, patient records) are withheld: only their length is logged.
enum class BodyLog { shown, withheld };

// POSTs the envelope to instance_url + "/4DSOAP/DOC" with SOAPAction
// "Genie_WebService#<operation>" and returns the body text decoded by its charset. Any HTTP
// status is returned; only a failed send or body read is an error (Network). `secrets` are
// texts that must not appear in the logged bodies (besides the masked elements).
boost::asio::awaitable<std::expected<std::string, GenieError>> send_soap_request(
    SoapClient soap, std::string operation, std::string envelope, std::vector<std::string> secrets,
    BodyLog body_log = BodyLog::shown);

// The whole exchange for one request record; yields the payload (<root>...</root>).
boost::asio::awaitable<std::expected<std::string, GenieError>> soap_call(
    SoapClient soap, GenieOperation operation, RequestRecord request,
    std::vector<std::string> secrets, BodyLog body_log = BodyLog::shown);

}  // namespace tavio::genie
