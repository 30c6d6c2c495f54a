/*
 * Sends one JSON body over a fresh libcurl handle and blocks until the transfer ends or times out.
 * An HTTP error such as 404 or 500 still comes back as a value, since the transfer itself worked;
 * the unexpected side carries failures such as an unreachable host or a failed certificate check.
 */
#include "app/lib/crash/transport.h"

#include <curl/curl.h>

#include <mutex>

namespace tavio::app::crash {
namespace {

// Claims the whole reply as consumed: libcurl takes a smaller count as a write error, and with no
// callback it would print the reply to stdout.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

std::expected<long, std::string> post_json(const PostTarget& target, const std::string& body) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected("cannot create a transfer");
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  std::string auth = "X-Crash-Auth: key=" + target.public_key + ", client=tavio-native/2.2.0";
  headers = curl_slist_append(headers, auth.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, target.url.c_str());
  // libcurl keeps pointers to the header list and the body, not copies, so both must stay alive
  // until the transfer has ended.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(target.timeout.count()));
  // Keeps timeouts from using signals, which a multi-threaded program needs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca;
  if (target.ca_file) {
    ca = target.ca_file->string();
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
  return status;
}

}  // namespace tavio::app::crash
