/*
 * Runs one HTTP request over one libcurl easy handle and turns the answer into either a whole
 * response or a head followed by streamed pieces. create checks the request and sets the options;
 * start then stamps the clock. libcurl's callbacks feed header lines through a small state machine
 * and body bytes into a string or a channel. A callback that refuses data leaves its reason in
 * abort_, which finish prefers to libcurl's code. Both finish overloads end in deliver, which acts
 * once and frees the handle. This code takes no lock, so calls on one transfer must not overlap.
 */
#include "net/curl_transfer.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "net/curl_errors.h"
#include "net/url.h"

namespace tavio::net::detail {

namespace {

// Room for four pieces of kStreamPieceSize (4 * 64 KiB = 256 KiB). It becomes the channel's limit;
// a push the channel refuses pauses the transfer.
constexpr std::size_t kStreamBufferLimit = 256 * 1024;
constexpr long kStreamPieceSize = 64 * 1024;
constexpr std::size_t kExpectedFields = 16;
// Room made ahead for a body of announced length, at most: a false length alone cannot cost
// more than this, and past it the growing string's copies are small beside the transfer.
constexpr std::size_t kMostAnnounced = 64 * 1024 * 1024;

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the string's own terminator, so without the second test a NUL would pass as
  // a token character.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool is_field_value(std::string_view s) {
  // The length 3 is needed: built from the bare literal, the view would end before the NUL and let
  // NULs through. CR or LF in a value would start a new header line.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// Takes blanks off both ends but line ends off the back only. The result is a view into the
// caller's bytes.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

HttpError invalid(std::string message) {
  return HttpError(HttpErrorKind::invalid_request, std::move(message));
}

// Multipart file parts are read from disk as libcurl sends them.
struct FileSource {
  std::FILE* file = nullptr;

  static std::size_t read(char* buffer, std::size_t size, std::size_t n, void* arg) {
    auto* self = static_cast<FileSource*>(arg);
    std::size_t got = std::fread(buffer, 1, size * n, self->file);
    // To libcurl 0 means the end of the data, so a read error has to be told apart from it. Bytes
    // read before an error are handed over first; the next call then reports the failure.
    if (got == 0 && std::ferror(self->file)) return CURL_READFUNC_ABORT;
    return got;
  }
  // libcurl rewinds through this when it has to send the body again, for instance after a redirect
  // that keeps the method.
  static int seek(void* arg, curl_off_t offset, int origin) {
    auto* self = static_cast<FileSource*>(arg);
    return fseeko(self->file, offset, origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
  }
  // libcurl calls this when the mime part is freed; it is the one place where the file is closed
  // once the source has been handed over.
  static void free(void* arg) {
    auto* self = static_cast<FileSource*>(arg);
    if (self->file) std::fclose(self->file);
    delete self;
  }
};

// In-memory parts share the caller's bytes instead of copying them into libcurl.
struct BytesSource {
  // Never null: setup_body refuses a part without data before making a source. The shared
  // ownership keeps the bytes alive until libcurl frees the part.
  std::shared_ptr<const std::string> data;
  std::size_t pos = 0;

  static std::size_t read(char* buffer, std::size_t size, std::size_t n, void* arg) {
    auto* self = static_cast<BytesSource*>(arg);
    std::size_t left = self->data->size() - self->pos;
    // With 10 bytes, pos at 8 and room for 4, this gives 2; the next call gives 0, which ends the
    // part.
    std::size_t take = std::min(left, size * n);
    std::memcpy(buffer, self->data->data() + self->pos, take);
    self->pos += take;
    return take;
  }
  static int seek(void* arg, curl_off_t offset, int origin) {
    auto* self = static_cast<BytesSource*>(arg);
    curl_off_t base = origin == SEEK_SET   ? 0
                      : origin == SEEK_CUR ? static_cast<curl_off_t>(self->pos)
                                           : static_cast<curl_off_t>(self->data->size());
    curl_off_t target = base + offset;
    // A target equal to the size is allowed and makes the next read return 0. With 10 bytes and
    // pos at 4, SEEK_CUR with -2 moves to 2, while -5 gives -1 and fails, leaving pos as it was.
    if (target < 0 || target > static_cast<curl_off_t>(self->data->size())) {
      return CURL_SEEKFUNC_FAIL;
    }
    self->pos = static_cast<std::size_t>(target);
    return CURL_SEEKFUNC_OK;
  }
  static void free(void* arg) { delete static_cast<BytesSource*>(arg); }
};

struct StatusLine {
  HttpVersion version = HttpVersion::unknown;
  int status = 0;
  // A view into the line that was parsed; header_line copies it before libcurl's buffer goes away.
  std::string_view reason;
};

// "HTTP/<version> <3 digits>", then the end of the line or a blank and the reason, with a
// version the library reads as we do. The library calls any other line that begins "HTTP/" a
// 200, so anything else here is no answer at all.
std::optional<StatusLine> read_status_line(std::string_view line) {
  const auto sp = line.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  const std::string_view version = line.substr(0, sp);
  StatusLine out;
  if (version == "HTTP/1.1") {
    out.version = HttpVersion::http1_1;
  } else if (version == "HTTP/1.0") {
    out.version = HttpVersion::http1_0;
  } else if (version == "HTTP/2") {
    out.version = HttpVersion::http2;
  } else if (version == "HTTP/3") {
    out.version = HttpVersion::http3;
  } else {
    return std::nullopt;
  }
  std::string_view rest = line.substr(sp + 1);
  if (rest.size() < 3) return std::nullopt;
  for (char c : rest.substr(0, 3)) {
    if (c < '0' || c > '9') return std::nullopt;
    // "404" builds up as 4, 40, 404.
    out.status = out.status * 10 + (c - '0');
  }
  rest.remove_prefix(3);
  // "HTTP/1.1 2000" is refused here, as a fourth digit follows the status. "HTTP/2 200" passes
  // with an empty reason.
  if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t') return std::nullopt;
  out.reason = trim(rest);
  return out;
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Transfer::Transfer(Request request, Mode mode) : request_(std::move(request)), mode_(mode) {
  // The channel exists in streaming mode only, so code that uses it tests the mode, or the channel
  // itself, first.
  if (mode_ == Mode::streaming) channel_.emplace(kStreamBufferLimit);
}

Transfer::~Transfer() { release_handle(); }

std::expected<std::shared_ptr<Transfer>, HttpError> Transfer::create(Request request,
                                                                     const ClientOptions& options,
                                                                     Mode mode) {
  std::shared_ptr<Transfer> t(new Transfer(std::move(request), mode));
  // On failure t is dropped here, and its destructor frees whatever setup had already made.
  if (auto error = t->setup(options)) return std::unexpected(std::move(*error));
  return t;
}

std::string Transfer::description() const {
  // This text goes into logs and error messages, hence the redacted URL.
  return fmt::format("{} {}", request_.method, redact_url(request_.url));
}

void Transfer::note_activity() {
  // Without an idle time-out nothing reads last_activity_, so the clock call is saved on every
  // piece of data.
  if (idle_timeout_) last_activity_ = Clock::now();
}

// Returns the reason for a refusal, or nothing when the handle is ready to run. The checks on the
// request's own text come before any libcurl object is made.
std::optional<HttpError> Transfer::setup(const ClientOptions& options) {
  const Request& r = request_;
  if (r.body_error) return invalid(*r.body_error);
  if (!is_token(r.method)) return invalid("invalid HTTP method");
  // libcurl reads the URL as a C string: past a NUL it would go somewhere else than the URL
  // our checks looked at.
  if (has_control_character(r.url)) return invalid("invalid URL: it holds a control character");
  if (!starts_with_nocase(r.url, "http://") && !starts_with_nocase(r.url, "https://")) {
    return invalid(
        fmt::format("unsupported URL ({}): only http and https are allowed", redact_url(r.url)));
  }
  for (const auto& [name, value] : r.headers.fields()) {
    if (!is_token(name) || !is_field_value(value)) {
      // A name that is not a token may hold line breaks, so the message shows "?" in its place.
      // The value is never shown.
      return invalid(fmt::format("invalid header field \"{}\"", is_token(name) ? name : "?"));
    }
  }

  // A value set on the request wins over the client's option. For max_bytes_ that includes an
  // explicit 0, which lifts the client's limit, since 0 means unlimited wherever it is tested.
  total_timeout_ = r.total_timeout ? r.total_timeout : options.total_timeout;
  idle_timeout_ = r.read_idle_timeout ? r.read_idle_timeout : options.read_idle_timeout;
  max_bytes_ = r.max_response_bytes.value_or(options.max_response_bytes);
  max_redirects_ = options.max_redirects;

  easy_ = curl_easy_init();
  if (!easy_) return HttpError(HttpErrorKind::other, "cannot create an HTTP transfer");

  curl_easy_setopt(easy_, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // libcurl then leaves signals alone. A peer closing a connection while we write gives an
  // error, not SIGPIPE: libcurl sends with MSG_NOSIGNAL, through its TLS layer too, on whatever
  // thread drives the transfer.
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  // libcurl keeps this raw pointer, and more of them below, and error_buffer_ is written in place.
  // The Transfer must therefore stay where it is until the handle is gone.
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  // Progress only tells the read-idle deadline that bytes moved.
  if (idle_timeout_) {
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  }
  // No proxy, whatever the environment says.
  curl_easy_setopt(easy_, CURLOPT_PROXY, "");
  curl_easy_setopt(easy_, CURLOPT_TCP_NODELAY, 1L);
  // A streamed body crosses to its reader piece by piece: larger pieces, fewer crossings.
  if (mode_ == Mode::streaming) curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kStreamPieceSize);
  // With 0 redirects allowed libcurl follows none, and header_line then takes a 302 as the final
  // answer.
  if (options.max_redirects > 0) {
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
  }
  auto connect = r.connect_timeout ? r.connect_timeout : options.connect_timeout;
  if (connect) {
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect->count()));
  }
  if (max_bytes_ > 0) {
    // Lets libcurl refuse a body whose announced length is over the limit. body_bytes counts the
    // bytes as well, for answers that announce no length or a wrong one.
    curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes_));
  }

  if (options.accept_invalid_certificates) {
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 0L);
  } else {
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  }
  if (options.ca_file) {
    curl_easy_setopt(easy_, CURLOPT_CAINFO, options.ca_file->c_str());
    // Drops libcurl's default certificate directory, so that it does not add roots to those in
    // ca_file.
    curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
  }
  if (!options.user_agent.empty() && !r.headers.contains("User-Agent")) {
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, options.user_agent.c_str());
  }

  // Must come before the header loop: it may add a Content-Type to request_.headers, which r
  // refers to, and it decides suppress_content_type_.
  if (auto error = setup_body()) return error;
  // Only a request that sends a body can be held back waiting for "100 Continue".
  const bool may_send_body =
      !std::holds_alternative<std::monostate>(r.body) || (r.method != "GET" && r.method != "HEAD");

  for (const auto& [name, value] : r.headers.fields()) {
    // "Name;" is libcurl's way of sending a field with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  // Bodies go out at once; waiting for "100 Continue" only adds a round trip.
  if (may_send_body && !r.headers.contains("Expect")) {
    header_list_ = curl_slist_append(header_list_, "Expect:");
  }
  // A name with nothing after the colon tells libcurl to leave out the field it would add itself.
  if (suppress_content_type_) header_list_ = curl_slist_append(header_list_, "Content-Type:");
  // libcurl keeps the pointer and does not copy the list, so header_list_ must live as long as the
  // handle uses it.
  if (header_list_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
  return std::nullopt;
}

std::optional<HttpError> Transfer::setup_body() {
  Request& r = request_;
  const bool has_body = !std::holds_alternative<std::monostate>(r.body);
  // A plain GET needs no option. GET with a body does: the body options below turn the request
  // into a POST, and CUSTOMREQUEST puts the word GET back on the request line.
  if (r.method == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (r.method == "POST") {
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
  } else if (r.method != "GET" || has_body) {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  if (auto* raw = std::get_if<RawBody>(&r.body)) {
    // With the size given, libcurl does not look for a terminating NUL, so binary bodies go out
    // whole. It does not copy the bytes either: they stay in request_, which must not change while
    // the handle lives.
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(raw->data.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, raw->data.data());
    // A Content-Type set by the caller wins over the body's own.
    if (!r.headers.contains("Content-Type") && !raw->content_type.empty()) {
      r.headers.add("Content-Type", raw->content_type);
    }
  } else if (auto* form = std::get_if<MultipartForm>(&r.body)) {
    // An early return below leaves mime_ half built; release_handle frees it later, and with it
    // the sources already handed over.
    mime_ = curl_mime_init(easy_);
    for (const auto& part : form->parts()) {
      curl_mimepart* p = curl_mime_addpart(mime_);
      if (const auto* text = std::get_if<MultipartForm::TextPart>(&part)) {
        curl_mime_name(p, text->name.c_str());
        curl_mime_data(p, text->value.data(), text->value.size());
      } else if (const auto* file = std::get_if<MultipartForm::FilePart>(&part)) {
        // The file name only: full paths stay out of texts that reach logs.
        auto unreadable = [&](std::string_view why) {
          return invalid(fmt::format("file part \"{}\" cannot be read ({}): {}", file->name,
                                     file->path.filename().string(), why));
        };
        // Opened now rather than at sending time, so a missing file fails create before anything
        // goes out.
        std::FILE* f = std::fopen(file->path.c_str(), "rb");
        if (!f) return unreadable(std::strerror(errno));
        struct stat st {};
        // Asks the open file, not the path, so type and size belong to the file that will be read.
        // On Linux fopen can open a directory for reading; this test turns it away.
        if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
          std::fclose(f);
          return unreadable("not a regular file");
        }
        auto* source = new FileSource{f};
        curl_mime_name(p, file->name.c_str());
        // From here the mime part owns the source and frees it through FileSource::free. The size
        // given here counts towards the announced length of the request body.
        curl_mime_data_cb(p, static_cast<curl_off_t>(st.st_size), &FileSource::read,
                          &FileSource::seek, &FileSource::free, source);
        curl_mime_filename(p, file->file_name.c_str());
        curl_mime_type(p, file->content_type.c_str());
      } else if (const auto* bytes = std::get_if<MultipartForm::BytesPart>(&part)) {
        if (!bytes->data) return invalid(fmt::format("bytes part \"{}\" has no data", bytes->name));
        auto* source = new BytesSource{bytes->data, 0};
        curl_mime_name(p, bytes->name.c_str());
        curl_mime_data_cb(p, static_cast<curl_off_t>(bytes->data->size()), &BytesSource::read,
                          &BytesSource::seek, &BytesSource::free, source);
        curl_mime_filename(p, bytes->file_name.c_str());
        curl_mime_type(p, bytes->content_type.c_str());
      }
    }
    curl_easy_setopt(easy_, CURLOPT_MIMEPOST, mime_);
  } else if (r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
    // An empty body, sent with "Content-Length: 0" rather than read from nowhere, and
    // without the form content type libcurl would otherwise claim for it.
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, "");
    if (!r.headers.contains("Content-Type")) suppress_content_type_ = true;
  }
  return std::nullopt;
}

// Both deadlines count from here, so this must run before next_deadline or expired is asked.
void Transfer::start(Clock::time_point now) {
  started_ = now;
  last_activity_ = now;
}

// The earlier of the two deadlines, or nothing if neither applies. With a total of 30 s, an idle
// limit of 5 s and the last activity at 27 s, idle would end at 32 s, so the total at 30 s is
// returned. While paused, only the total counts.
std::optional<Clock::time_point> Transfer::next_deadline() const {
  std::optional<Clock::time_point> at;
  if (total_timeout_) at = started_ + *total_timeout_;
  if (idle_timeout_ && !paused_) {
    auto idle_at = last_activity_ + *idle_timeout_;
    if (!at || idle_at < *at) at = idle_at;
  }
  return at;
}

std::optional<HttpError> Transfer::expired(Clock::time_point now) const {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // Tested first, so a transfer past both limits reports the total one. The >= matches
  // next_deadline: a timer that fires exactly then finds the transfer expired instead of waiting
  // for the same moment again.
  if (total_timeout_ && now >= started_ + *total_timeout_) {
    return HttpError(HttpErrorKind::timeout,
                     fmt::format("request timed out ({}): no complete response within {} ms",
                                 description(), total_timeout_->count()),
                     TimeoutKind::total);
  }
  if (idle_timeout_ && !paused_ && now >= last_activity_ + *idle_timeout_) {
    return HttpError(HttpErrorKind::timeout,
                     fmt::format("read timed out ({}): nothing received for {} ms", description(),
                                 idle_timeout_->count()),
                     TimeoutKind::read_idle);
  }
  return std::nullopt;
}

void Transfer::resumed(Clock::time_point now) {
  paused_ = false;
  // Time spent waiting for the reader is not the server's silence.
  last_activity_ = now;
  if (channel_) channel_->resumed();
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  t->note_activity();
  // Anything else than the length ends the transfer.
  return t->header_line(std::string_view(data, size * n)) ? size * n : 0;
}

// Takes one line as libcurl hands it over. in_head_ tells whether a status line or a field is
// expected; head_complete_ ends the parsing for good. False ends the transfer, with the reason in
// abort_.
bool Transfer::header_line(std::string_view line) {
  if (head_complete_) return true;  // trailers of a chunked body
  if (!in_head_) {
    // libcurl hands over a status line only where a response begins: the first one, or the
    // next after an interim answer or a followed redirect. Inside a head, a field that merely
    // starts "HTTP/" is a field like any other.
    if (!line.starts_with("HTTP/")) return true;
    auto status_line = read_status_line(trim(line));
    if (!status_line) {
      abort_ = HttpError(
          HttpErrorKind::other,
          fmt::format("request failed ({}): the answer's status line is malformed", description()));
      return false;
    }
    // Each new response starts afresh, so no field of an interim answer or a followed redirect
    // shows up in the final one.
    head_ = ResponseHead{};
    fields_.clear();
    // Once per transfer: a head's fields then fit without growing the list field by field.
    fields_.reserve(kExpectedFields);
    in_head_ = true;
    status_line_seen_ = true;
    head_.version = status_line->version;
    head_.status = status_line->status;
    head_.reason = std::string(status_line->reason);
    return true;
  }
  std::string_view content = trim(line);
  if (content.empty()) {
    in_head_ = false;
    // A well-formed status line reads the same here as in libcurl, whose redirects follow it.
    const int status = head_.status;
    bool interim = status >= 100 && status < 200;
    auto has_location = std::any_of(fields_.begin(), fields_.end(),
                                    [](const auto& f) { return iequals(f.first, "Location"); });
    // With max_redirects_ at 1, a first 302 with a Location is passed over and counted; a second
    // one is taken as the final head, as no redirect is left.
    if (!interim && max_redirects_ > 0 && is_followed_redirect(status) && has_location &&
        redirects_seen_ < max_redirects_) {
      ++redirects_seen_;
      interim = true;
    }
    if (!interim) head_complete();
    return true;
  }
  // Tests the raw line, since trimming has already removed the blank that marks a continuation.
  // "X: a" followed by " b" gives the value "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !fields_.empty()) {
    // An obsolete folded continuation of the previous field.
    fields_.back().second += ' ';
    fields_.back().second += content;
    return true;
  }
  // Splits at the first colon, so a value may hold more of them. A line without a colon is
  // skipped, not treated as an error.
  auto colon = content.find(':');
  if (colon == std::string_view::npos) return true;
  fields_.emplace_back(std::string(trim(content.substr(0, colon))),
                       std::string(trim(content.substr(colon + 1))));
  return true;
}

// Fixes head_ as the final one. It normally runs at the blank line ending a head; body_bytes and
// finish call it when header_line passed over the last head as interim but no other followed.
void Transfer::head_complete() {
  head_complete_ = true;
  head_.headers = Headers(std::move(fields_));
  fields_ = {};
  char* ip = nullptr;
  long port = 0;
  // Has to be asked while easy_ exists, as deliver frees it. Without an address head_.remote is
  // left alone.
  if (curl_easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip &&
      curl_easy_getinfo(easy_, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK) {
    head_.remote = RemoteAddress{ip, static_cast<std::uint16_t>(port)};
  }
  if (mode_ == Mode::streaming) channel_->announce(announced_length());
  if (mode_ == Mode::streaming && on_head_) {
    auto cb = std::move(on_head_);
    on_head_ = nullptr;
    // head_ is not moved from, because deliver still logs its status.
    cb(head_);
  }
}

// A hint for the channel, where 0 means no usable length. "100" gives 100; "12, 12", a negative
// number or one too large for size_t gives 0. The result is capped by max_bytes_ and
// kMostAnnounced, so 100 MiB with no other limit gives 64 MiB.
std::size_t Transfer::announced_length() const {
  auto field = head_.headers.get("Content-Length");
  if (!field) return 0;
  std::size_t length = 0;
  auto [end, ec] = std::from_chars(field->data(), field->data() + field->size(), length);
  if (ec != std::errc{} || end != field->data() + field->size()) return 0;
  if (max_bytes_ > 0) length = std::min(length, max_bytes_);
  return std::min(length, kMostAnnounced);
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t n, void* self) {
  return static_cast<Transfer*>(self)->body_bytes(data, size * n);
}

std::size_t Transfer::body_bytes(const char* data, std::size_t len) {
  note_activity();
  if (!head_complete_) head_complete();
  // A body of exactly max_bytes_ passes: with a limit of 10 and 8 received, 2 more are taken and 3
  // are refused.
  if (max_bytes_ > 0 && received_ + len > max_bytes_) {
    abort_ = HttpError(
        HttpErrorKind::too_large,
        fmt::format("response too large ({}): more than {} bytes", description(), max_bytes_));
    return CURL_WRITEFUNC_ERROR;
  }
  if (mode_ == Mode::streaming) {
    if (!channel_->push(std::string_view(data, len))) {
      paused_ = true;
      // libcurl keeps the refused piece and hands it over again after the resume, so received_
      // must not count it yet.
      return CURL_WRITEFUNC_PAUSE;
    }
  } else {
    body_.append(data, len);
  }
  received_ += len;
  return len;
}

int Transfer::on_progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(self);
  // libcurl also calls this when nothing has moved. Counting such calls as activity would keep the
  // idle deadline from ever passing.
  if (dlnow != t->last_dl_ || ulnow != t->last_ul_) {
    t->last_dl_ = dlnow;
    t->last_ul_ = ulnow;
    t->note_activity();
  }
  return 0;
}

// abort_ comes first: when a callback refuses data libcurl reports only a general write error, and
// the real reason is there.
void Transfer::finish(CURLcode code) {
  if (abort_) {
    finish(std::move(*abort_));
    return;
  }
  if (code != CURLE_OK) {
    finish(error_from_curl(code, description(), error_buffer_));
    return;
  }
  if (!status_line_seen_) {
    finish(HttpError(
        HttpErrorKind::other,
        fmt::format("request failed ({}): the answer has no status line", description())));
    return;
  }
  if (!head_complete_) head_complete();
  deliver(std::nullopt);
}

void Transfer::finish(HttpError error) { deliver(std::move(error)); }

void Transfer::deliver(std::optional<HttpError> error) {
  // The first outcome wins; a later one, such as a cancellation after completion, is dropped
  // without a second callback.
  if (finished_) return;
  finished_ = true;
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
  };
  if (error) {
    TAVIO_DEBUG("net::http", "[http] {} failed after {} ms: {}", description(), elapsed_ms(),
                error->message());
  } else {
    TAVIO_DEBUG("net::http", "[http] {} -> {} in {} ms", description(), head_.status, elapsed_ms());
  }
  // Frees the handle before any callback runs. libcurl wants an easy handle taken out of its multi
  // handle before cleanup, so callers must have removed it by now.
  release_handle();
  if (mode_ == Mode::buffered) {
    if (!on_complete_) return;
    // Moved out and cleared before the call, so what the callback captured is let go when this
    // block ends, not when the Transfer dies.
    auto cb = std::move(on_complete_);
    on_complete_ = nullptr;
    if (error) {
      cb(std::unexpected(std::move(*error)));
    } else {
      Response response;
      static_cast<ResponseHead&>(response) = std::move(head_);
      response.body = std::move(body_);
      cb(std::move(response));
    }
    return;
  }
  if (on_head_) {
    // Failed before the head arrived: the awaiting send_streaming gets the error.
    auto cb = std::move(on_head_);
    on_head_ = nullptr;
    // The error is copied here, not moved, because the channel is closed with it as well.
    cb(std::unexpected(error ? *error : HttpError(HttpErrorKind::other, "no response")));
  }
  channel_->close(std::move(error));
}

// The easy handle goes first, as it still refers to the mime parts and the header list. Each
// pointer is cleared, so the destructor may call this again after deliver.
void Transfer::release_handle() {
  if (easy_) {
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
  }
  if (mime_) {
    curl_mime_free(mime_);
    mime_ = nullptr;
  }
  if (header_list_) {
    curl_slist_free_all(header_list_);
    header_list_ = nullptr;
  }
}

}  // namespace tavio::net::detail
