#include "testing/cloud/fake_cloud_api.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tavio::testing {

namespace {

std::string route_key(std::string_view method, std::string_view path) {
  std::string key(method);
  key += ' ';
  key += path;
  return key;
}

}  // namespace

FakeCloudApi::FakeCloudApi() : server_(LocalHttpServer::Scheme::https) {
  // The warm-up's HEAD "/" falls back to this GET route.
  route("GET", "/", {ScriptedResponse::text("ok")});
}

void FakeCloudApi::route(std::string method, std::string path,
                         std::vector<ScriptedResponse> replies) {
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
  server_.on(std::move(method), std::move(path),
             [this, key](const RecordedRequest& request) { return answer(key, request); });
}

FakeCloudApi::~FakeCloudApi() { release_held(); }

ScriptedResponse FakeCloudApi::answer(const std::string& key, const RecordedRequest& request) {
  if (wait_if_held(request)) return ScriptedResponse::text("held request dropped", 503);
  std::lock_guard lock(mutex_);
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
  const std::size_t index = std::min(count->second, replies.size() - 1);
  ++count->second;
  note_answer(request, replies[index]);
  return replies[index];
}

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

void FakeCloudApi::add_session(std::string id) {
  std::vector<ScriptedResponse> creations;
  {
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

void FakeCloudApi::hold_next(std::string path_suffix) {
  std::lock_guard lock(hold_mutex_);
  hold_ = Hold{std::move(path_suffix)};
}

bool FakeCloudApi::wait_held(std::chrono::milliseconds limit) const {
  std::unique_lock lock(hold_mutex_);
  return hold_changed_.wait_for(lock, limit, [this] { return hold_ && hold_->arrived; });
}

void FakeCloudApi::release_held() {
  std::lock_guard lock(hold_mutex_);
  if (hold_) hold_->released = true;
  hold_changed_.notify_all();
}

bool FakeCloudApi::wait_if_held(const RecordedRequest& request) {
  std::unique_lock lock(hold_mutex_);
  if (!hold_ || hold_->arrived || hold_->released || !request.path.ends_with(hold_->suffix)) {
    return false;
  }
  hold_->arrived = true;
  hold_changed_.notify_all();
  hold_changed_.wait(lock, [this] { return hold_->released; });
  return true;
}

void FakeCloudApi::note_answer(const RecordedRequest& request, const ScriptedResponse& response) {
  if (response.status < 200 || response.status > 299) return;
  std::lock_guard lock(hold_mutex_);
  answered_.push_back(request);
}

std::vector<RecordedRequest> FakeCloudApi::answered() const {
  std::lock_guard lock(hold_mutex_);
  return answered_;
}

std::vector<RecordedRequest> FakeCloudApi::requests_to(std::string_view method,
                                                       std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests()) {
    if (request.method == method && request.path == path) out.push_back(std::move(request));
  }
  return out;
}

}  // namespace tavio::testing
