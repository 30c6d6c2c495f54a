#pragma once
// Internal: one request in flight. Owns its libcurl easy handle and everything libcurl reads
// from while sending (body, header list, multipart parts), collects the response, watches its
// own total and read-idle deadlines, and delivers the outcome exactly once.
// Each transfer has a handle of its own, never one a finished transfer used: libcurl 7.88 keeps
// a pointer to the last answer's freed header fields in a handle, through curl_easy_reset too,
// and follows it when the next answer's first field is folded.
// Set-up and the completion callbacks happen before submission; after that every method not
// marked otherwise runs under the lock of the engine it was submitted to.

#include <curl/curl.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/body_channel.h"
#include "net/callback.h"
#include "net/http_client.h"

namespace tavio::net::detail {

using Clock = std::chrono::steady_clock;

class Transfer {
 public:
  enum class Mode { buffered, streaming };

  static std::expected<std::shared_ptr<Transfer>, HttpError> create(Request request,
                                                                    const ClientOptions& options,
                                                                    Mode mode);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }
  // "GET https://host/path": for logs and error texts, never with the query. Made when one
  // asks: most requests end without a word of their own.
  std::string description() const;

  void set_on_complete(Callback<std::expected<Response, HttpError>> cb) {
    on_complete_ = std::move(cb);
  }
  void set_on_head(Callback<std::expected<ResponseHead, HttpError>> cb) {
    on_head_ = std::move(cb);
  }
  // Any thread: the streamed body (streaming mode only).
  BodyChannel& body() { return *channel_; }

  void start(Clock::time_point now);
  std::optional<Clock::time_point> next_deadline() const;
  std::optional<HttpError> expired(Clock::time_point now) const;
  void resumed(Clock::time_point now);
  // Held back because its reader is behind.
  bool paused() const { return paused_; }
  // After the easy handle has left the multi handle: deliver the outcome, free the handle.
  void finish(CURLcode code);
  void finish(HttpError error);

 private:
  Transfer(Request request, Mode mode);
  std::optional<HttpError> setup(const ClientOptions& options);
  std::optional<HttpError> setup_body();

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* self);
  static int on_progress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                         curl_off_t ulnow);
  // False ends the transfer (abort_ says why).
  bool header_line(std::string_view line);
  void head_complete();
  // The final head's Content-Length, within the size limit; 0 when it names none.
  std::size_t announced_length() const;
  std::size_t body_bytes(const char* data, std::size_t len);
  void note_activity();
  void deliver(std::optional<HttpError> error);
  void release_handle();

  Request request_;
  const Mode mode_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  curl_mime* mime_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  bool suppress_content_type_ = false;

  std::optional<std::chrono::milliseconds> total_timeout_;
  std::optional<std::chrono::milliseconds> idle_timeout_;
  std::size_t max_bytes_ = 0;
  int max_redirects_ = 0;

  Clock::time_point started_;
  // Kept only while a read-idle deadline watches it.
  Clock::time_point last_activity_;
  curl_off_t last_ul_ = 0;
  curl_off_t last_dl_ = 0;
  bool paused_ = false;
  std::size_t received_ = 0;
  std::optional<HttpError> abort_;

  ResponseHead head_;
  std::vector<Headers::Field> fields_;
  bool in_head_ = false;
  bool status_line_seen_ = false;
  bool head_complete_ = false;
  int redirects_seen_ = 0;
  std::string body_;
  // Streaming mode only: a buffered answer has no reader to hand pieces to.
  std::optional<BodyChannel> channel_;
  bool finished_ = false;

  Callback<std::expected<Response, HttpError>> on_complete_;
  Callback<std::expected<ResponseHead, HttpError>> on_head_;
};

}  // namespace tavio::net::detail
