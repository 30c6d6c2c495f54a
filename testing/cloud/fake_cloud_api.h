#pragma once
// A stand-in for the maker's cloud API over TLS on 127.0.0.1 (an OS-chosen port), for the tests
// of every client of that API. Routes are a method and an exact path; each answers with its
// scripted replies in turn (the last one repeats). Every request is recorded, multipart parts
// included. Bearer tokens can be checked: a request without an accepted token gets 401 before
// any route sees it. Clients trust it through ca_file() (the program: TAVIO_API_CA_FILE).
//
//   FakeCloudApi api;
//   api.add_session("sess-1");     // create → "sess-1"; its PATCH, upload and transcription routes
//   api.accept_tokens({"tok"});
//   ... run the client against api.base_url() ...
//   EXPECT_EQ(api.requests_to("POST", FakeCloudApi::kCreateSessionPath).size(), 1u);

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/local_http_server.h"

namespace tavio::testing {

class FakeCloudApi {
 public:
  static constexpr std::string_view kCreateSessionPath = "/api/v2/ml-velmar/sessions/";

  FakeCloudApi();
  // Drops every held request (drop_held) before the server stops.
  ~FakeCloudApi();
  FakeCloudApi(const FakeCloudApi&) = delete;
  FakeCloudApi& operator=(const FakeCloudApi&) = delete;

  std::string base_url() const { return server_.base_url(); }
  const std::filesystem::path& ca_file() const { return server_.ca_file(); }
  LocalHttpServer& server() { return server_; }

  // Replies of a route, in turn; the last one repeats. Replaces earlier replies of that route.
  void route(std::string method, std::string path, std::vector<ScriptedResponse> replies);

  // Only these bearer tokens are accepted from now on; an empty list accepts any request.
  void accept_tokens(std::vector<std::string> tokens);

  // Session creation answers 201 {"session_id": id} (the ids of successive calls in turn), and
  // the session's PATCH (200), upload-audio (200) and hardware-audio-transcription
  // (is_success, recording "rec-" + id) routes answer success.
  void add_session(std::string id);
  static std::string session_path(std::string_view version, std::string_view id,
                                  std::string_view suffix = {});
  // add_session and what a device recording's task needs besides: the segment-transcription
  // recording ("rec-" + id) with its chunk and finish calls, and the note ("done").
  void add_recording_session(std::string id);

  // An audio upload (upload-audio, a recovery's hardware-audio-transcription, or a chunk of a
  // segment recording) whose answer went out.
  struct AnsweredUpload {
    std::string session_id;
    std::string file_name;  // the multipart file's name
  };
  // While set, every audio upload is refused with this status and not counted; nullopt lets
  // the routes answer again.
  void refuse_uploads(std::optional<int> status);

  std::vector<AnsweredUpload> answered_uploads() const;
  // Answered uploads of a file of this name, across every session.
  int answered_upload_count(std::string_view file_name) const;

  // A session that exists on the server already (a live recording's): its PATCH, upload-audio,
  // hardware-audio-transcription and segment routes, but no creation answer.
  void add_existing_session(std::string id, std::string recording_id);
  // The segment transcription of chunks on a session: start (answering `recording_id`), one
  // ":transcribe" per chunk and ":finish".
  void add_segment_routes(std::string id, std::string recording_id);

  // Which request to hold: its path ends in `path_suffix` and, when `file_name` is set, its
  // multipart file has that name ("REC0002.mp3", a chunk's "chunk-2.mp3").
  struct RequestMatch {
    std::string path_suffix;
    std::string file_name;
  };
  // The next request that matches waits unanswered, a server still taking it, until
  // release_held() or drop_held(); its client waits, or goes away, meanwhile. Each call holds
  // one request.
  void hold(RequestMatch match);
  // True once a held request is waiting (within the time limit).
  bool wait_held(std::chrono::milliseconds limit) const;
  // The waiting requests get their scripted answers, as from a slow server; holds that caught
  // nothing yet are forgotten.
  void release_held();
  // The waiting requests are answered 503 and the server keeps nothing of them (as when their
  // client went away); holds that caught nothing yet are forgotten.
  void drop_held();

  // The requests answered with a 2xx status, in the order of their answers.
  std::vector<RecordedRequest> answered() const;
  // When each of answered() was answered, in the same order.
  std::vector<std::chrono::steady_clock::time_point> answer_times() const;

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    return server_.wait_for_requests(count, limit);
  }

 private:
  ScriptedResponse answer(const std::string& key, const RecordedRequest& request);
  // Waits while `request` is held; false when it was dropped.
  bool pass_hold(const RecordedRequest& request);
  void end_holds(bool answer);

  LocalHttpServer server_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::vector<ScriptedResponse>>>
      replies_;  // key: "METHOD path"
  std::vector<std::pair<std::string, std::size_t>> served_;
  std::set<std::string> tokens_;
  std::vector<std::string> session_ids_;
  std::vector<RecordedRequest> answered_;
  std::vector<std::chrono::steady_clock::time_point> answer_times_;
  std::optional<int> refused_upload_status_;

  // The requests held together end together: answered, or dropped.
  struct HoldEnd {
    std::optional<bool> answer;
  };
  mutable std::mutex hold_mutex_;
  mutable std::condition_variable hold_changed_;
  std::vector<RequestMatch> holds_;  // still to catch a request each
  std::shared_ptr<HoldEnd> hold_end_ = std::make_shared<HoldEnd>();
  int held_now_ = 0;
};

}  // namespace tavio::testing
