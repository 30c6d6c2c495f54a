/*
 * Scripts HTTPS replies per method and path and records which requests were answered well. A
 * request passes through answer(): first a possible hold, then the token check, then the next
 * scripted reply, which an upload refusal can replace. Scripts, tokens and the log are guarded by
 * mutex_, holds by hold_mutex_, so a held request does not block the rest of the state. The add_
 * methods register the routes of a session through route().
 */
#include "testing/cloud/fake_cloud_api.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tavio::testing {

namespace {

// The key ties replies_, served_ and the server's handler together, as in "POST /api/v1/x".
std::string route_key(std::string_view method, std::string_view path) {
  std::string key(method);
  key += ' ';
  key += path;
  return key;
}

// The session id of an upload path ("/api/v1/ml-velmar/sessions/<id>/upload-audio",
// ".../sessions/<id>/hardware-audio-transcription" (a recovery's upload) or
// ".../sessions/<id>/restful-segment-transcription/<rec>:transcribe"); empty for other paths.
std::string upload_session(std::string_view path) {
  constexpr std::string_view kSessions = "/ml-velmar/sessions/";
  const auto at = path.find(kSessions);
  if (at == std::string_view::npos) return {};
  // For ".../sessions/s1/upload-audio" the rest is "s1/upload-audio", the tail "/upload-audio" and
  // the result "s1". A path that ends at the id has no slash left and is no upload, nor is one
  // that ends in ":finish".
  auto rest = path.substr(at + kSessions.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  const auto tail = rest.substr(slash);
  if (tail != "/upload-audio" && tail != "/hardware-audio-transcription" &&
      !tail.ends_with(":transcribe")) {
    return {};
  }
  return std::string(rest.substr(0, slash));
}

// The first part with a file name, or null. The pointer refers into the request and is valid while
// that lives.
const RecordedRequest::Part* upload_file_part(const RecordedRequest& request) {
  for (const auto& part : request.parts) {
    if (!part.file_name.empty()) return &part;
  }
  return nullptr;
}

}  // namespace

FakeCloudApi::FakeCloudApi() : server_(LocalHttpServer::Scheme::https) {
  // The warm-up's HEAD "/" falls back to this GET route.
  route("GET", "/", {ScriptedResponse::text("ok")});
}

// The wait in pass_hold() has no time limit, so held requests are let go before the server stops.
// The handlers use this object, so the server stops before the members are destroyed.
FakeCloudApi::~FakeCloudApi() {
  drop_held();
  server_.stop();
}

// Routing the same method and path again replaces the replies and starts again at the first one.
void FakeCloudApi::route(std::string method, std::string path,
                         std::vector<ScriptedResponse> replies) {
  // answer() relies on this: it takes size() - 1 as the last index, which would wrap round for an
  // empty list.
  if (replies.empty()) throw std::invalid_argument("a route needs at least one reply");
  const std::string key = route_key(method, path);
  {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(replies_.begin(), replies_.end(),
                              [&](const auto& r) { return r.first == key; });
    if (found != replies_.end()) {
      found->second = std::move(replies);
    } else {
      replies_.emplace_back(key, std::move(replies));
    }
    auto count =
        std::find_if(served_.begin(), served_.end(), [&](const auto& r) { return r.first == key; });
    if (count != served_.end()) count->second = 0;
  }
  // Registered after the replies are stored, so the first request finds them, and outside the
  // lock, so mutex_ is not held during a call into the server.
  server_.on(std::move(method), std::move(path),
             [this, key](const RecordedRequest& request) { return answer(key, request); });
}

ScriptedResponse FakeCloudApi::answer(const std::string& key, const RecordedRequest& request) {
  // Comes before mutex_ is taken: the hold may last long, and other requests and the test's
  // queries need that mutex meanwhile.
  if (!pass_hold(request)) return ScriptedResponse::text("held request dropped", 503);
  std::lock_guard lock(mutex_);
  // With no tokens set, nothing is checked. A 401 returns before the count moves, so it uses up no
  // scripted reply.
  if (!tokens_.empty()) {
    const auto header = request.header("Authorization").value_or("");
    const std::string prefix = "Bearer ";
    const bool accepted =
        header.starts_with(prefix) && tokens_.contains(header.substr(prefix.size()));
    if (!accepted) return ScriptedResponse::json(R"({"detail":"Not authenticated"})", 401);
  }
  auto found =
      std::find_if(replies_.begin(), replies_.end(), [&](const auto& r) { return r.first == key; });
  if (found == replies_.end()) return ScriptedResponse::text("no route", 404);
  auto count =
      std::find_if(served_.begin(), served_.end(), [&](const auto& r) { return r.first == key; });
  if (count == served_.end()) {
    served_.emplace_back(key, 0);
    count = std::prev(served_.end());
  }
  const auto& replies = found->second;
  // The last reply repeats: with two replies A and B, requests get A, B, B and so on.
  const std::size_t index = std::min(count->second, replies.size() - 1);
  ++count->second;
  ScriptedResponse reply = replies[index];
  // Checked after the count has moved, so a refused upload still uses up its scripted reply.
  if (refused_upload_status_ && !upload_session(request.path).empty()) {
    reply = ScriptedResponse::json(R"({"detail":"upload refused"})", *refused_upload_status_);
  }
  // A reply cut off by a fault never reached the client whole.
  if (reply.status >= 200 && reply.status < 300 && reply.fault == ScriptedResponse::Fault::none) {
    // Both lists grow together under the lock, so equal indexes belong to the same request.
    answered_.push_back(request);
    answer_times_.push_back(std::chrono::steady_clock::now());
  }
  return reply;
}

// True lets the request go on to its reply, at once when no hold matches or later on release;
// false means it was dropped and gets the 503.
bool FakeCloudApi::pass_hold(const RecordedRequest& request) {
  std::unique_lock lock(hold_mutex_);
  const auto* part = upload_file_part(request);
  // The earliest added match wins. A hold without a file name takes any request whose path fits;
  // one with a name needs an upload part of that name.
  auto hold = std::find_if(holds_.begin(), holds_.end(), [&](const RequestMatch& match) {
    return request.path.ends_with(match.path_suffix) &&
           (match.file_name.empty() || (part && part->file_name == match.file_name));
  });
  if (hold == holds_.end()) return true;
  // A hold stops a single request, so a retry of the same upload passes unless another hold was
  // added.
  holds_.erase(hold);
  // A request keeps the end that was current when it was stopped. end_holds() puts a fresh one in
  // place, so an earlier release cannot let a later request through.
  const std::shared_ptr<HoldEnd> end = hold_end_;
  ++held_now_;
  // Wakes wait_held(), which shares the condition variable with the held requests.
  hold_changed_.notify_all();
  hold_changed_.wait(lock, [&] { return end->answer.has_value(); });
  --held_now_;
  return *end->answer;
}

// An empty status ends the refusal, and the scripted replies show again.
void FakeCloudApi::refuse_uploads(std::optional<int> status) {
  std::lock_guard lock(mutex_);
  refused_upload_status_ = status;
}

void FakeCloudApi::hold(RequestMatch match) {
  std::lock_guard lock(hold_mutex_);
  holds_.push_back(std::move(match));
}

// Returns at once if a request is held already, and false when the limit passes without one.
bool FakeCloudApi::wait_held(std::chrono::milliseconds limit) const {
  std::unique_lock lock(hold_mutex_);
  return hold_changed_.wait_for(lock, limit, [this] { return held_now_ > 0; });
}

void FakeCloudApi::release_held() { end_holds(true); }

void FakeCloudApi::drop_held() { end_holds(false); }

void FakeCloudApi::end_holds(bool answer) {
  {
    std::lock_guard lock(hold_mutex_);
    // Holds that no request has met yet are cancelled too.
    holds_.clear();
    hold_end_->answer = answer;
    hold_end_ = std::make_shared<HoldEnd>();
  }
  hold_changed_.notify_all();
}

// Built from answered(), so refused, dropped or cut-off uploads do not appear. An upload without a
// file part is listed with an empty file name.
std::vector<FakeCloudApi::AnsweredUpload> FakeCloudApi::answered_uploads() const {
  std::vector<AnsweredUpload> out;
  for (const auto& request : answered()) {
    auto session = upload_session(request.path);
    if (session.empty()) continue;
    const auto* part = upload_file_part(request);
    out.push_back({std::move(session), part ? part->file_name : std::string()});
  }
  return out;
}

int FakeCloudApi::answered_upload_count(std::string_view file_name) const {
  const auto uploads = answered_uploads();
  return static_cast<int>(std::count_if(uploads.begin(), uploads.end(),
                                        [&](const auto& a) { return a.file_name == file_name; }));
}

// For the id "s1" the recording is "rec-s1", the same one add_session() names in its upload reply.
// The note's reply is a server-sent event, which the blank line ends.
void FakeCloudApi::add_recording_session(std::string id) {
  add_session(id);
  const std::string segment = session_path("v2", id, "/restful-segment-transcription");
  route("POST", segment, {ScriptedResponse::json(R"({"recording_id":"rec-)" + id + R"("})")});
  route("POST", segment + "/rec-" + id + ":transcribe", {ScriptedResponse::json("{}")});
  route("POST", segment + "/rec-" + id + ":finish", {ScriptedResponse::json("{}")});
  route("POST", session_path("v2-1", id, "/consult-note"),
        {ScriptedResponse::text("data: {\"status\":\"done\"}\n\n")});
}

// Replaces the whole set, so earlier tokens stop working; an empty list turns the check off.
void FakeCloudApi::accept_tokens(std::vector<std::string> tokens) {
  std::lock_guard lock(mutex_);
  tokens_ = std::set<std::string>(tokens.begin(), tokens.end());
}

std::string FakeCloudApi::session_path(std::string_view version, std::string_view id,
                                       std::string_view suffix) {
  std::string path = "/api/";
  path += version;
  path += "/ml-velmar/sessions/";
  path += id;
  path += suffix;
  return path;
}

// The creation route is rebuilt with all ids so far: after adding s1 and s2, creations answer s1,
// s2, s2. Since route() resets the count, adding a session later makes the next creation start at
// s1 again.
void FakeCloudApi::add_session(std::string id) {
  std::vector<ScriptedResponse> creations;
  {
    // Released before route(), which locks mutex_ itself.
    std::lock_guard lock(mutex_);
    session_ids_.push_back(id);
    for (const auto& known : session_ids_) {
      creations.push_back(ScriptedResponse::json(R"({"session_id":")" + known + R"("})", 201));
    }
  }
  route("POST", std::string(kCreateSessionPath), std::move(creations));
  route("PATCH", session_path("v1", id), {ScriptedResponse::json("{}")});
  route("POST", session_path("v1", id, "/upload-audio"),
        {ScriptedResponse::json(R"({"ok":true})")});
  route("POST", session_path("v2", id, "/hardware-audio-transcription"),
        {ScriptedResponse::json(R"({"is_success":true,"recording_id":"rec-)" + id + R"("})")});
}

// Adds no creation reply, so the id is never handed out as a new session; the caller also chooses
// the recording id.
void FakeCloudApi::add_existing_session(std::string id, std::string recording_id) {
  route("PATCH", session_path("v1", id), {ScriptedResponse::json("{}")});
  route("POST", session_path("v1", id, "/upload-audio"),
        {ScriptedResponse::json(R"({"ok":true})")});
  route(
      "POST", session_path("v2", id, "/hardware-audio-transcription"),
      {ScriptedResponse::json(R"({"is_success":true,"recording_id":")" + recording_id + R"("})")});
  add_segment_routes(std::move(id), std::move(recording_id));
}

void FakeCloudApi::add_segment_routes(std::string id, std::string recording_id) {
  const std::string start = session_path("v2", id, "/restful-segment-transcription");
  route("POST", start, {ScriptedResponse::json(R"({"recording_id":")" + recording_id + R"("})")});
  route("POST", start + "/" + recording_id + ":transcribe", {ScriptedResponse::json("{}")});
  route("POST", start + "/" + recording_id + ":finish", {ScriptedResponse::json("{}")});
}

std::vector<RecordedRequest> FakeCloudApi::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

// A copy taken apart from answered(), so a request that arrives between the two calls shows in the
// later copy alone.
std::vector<std::chrono::steady_clock::time_point> FakeCloudApi::answer_times() const {
  std::lock_guard lock(mutex_);
  return answer_times_;
}

// Reads the server's record, not answered_, so the status of the reply plays no part. The path
// must match exactly.
std::vector<RecordedRequest> FakeCloudApi::requests_to(std::string_view method,
                                                       std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests()) {
    if (request.method == method && request.path == path) out.push_back(std::move(request));
  }
  return out;
}

}  // namespace tavio::testing
