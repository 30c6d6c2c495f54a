// The fake cloud API's held requests: which request a hold catches, and how it ends.

#include "testing/cloud/fake_cloud_api.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>

namespace tavio::testing {
namespace {

using namespace std::chrono_literals;

class FakeCloudApiHold : public ::testing::Test {
 protected:
  FakeCloudApiHold() { api_.add_session("s1"); }

  // Uploads a file of this name to the session's upload-audio route; the answer's status.
  int upload(const std::string& file_name) {
    httplib::SSLClient client("127.0.0.1", api_.server().port());
    client.set_ca_cert_path(api_.ca_file().c_str());
    client.enable_server_certificate_verification(true);
    const httplib::MultipartFormDataItems items{
        {"file", "audio of " + file_name, file_name, "audio/mpeg"}};
    auto answer = client.Post(FakeCloudApi::session_path("v1", "s1", "/upload-audio"), items);
    return answer ? answer->status : -1;
  }

  FakeCloudApi api_;
};

TEST_F(FakeCloudApiHold, AHoldCatchesTheNextMatchingRequestAndEndsAnsweredOrDropped) {
  for (const bool release : {true, false}) {
    SCOPED_TRACE(release ? "released" : "dropped");
    api_.hold({"/upload-audio", "b.mp3"});
    EXPECT_EQ(upload("a.mp3"), 200) << "another file passes";
    auto held = std::async(std::launch::async, [this] { return upload("b.mp3"); });
    ASSERT_TRUE(api_.wait_held(10s));
    EXPECT_EQ(held.wait_for(200ms), std::future_status::timeout);
    if (release) {
      api_.release_held();
    } else {
      api_.drop_held();
    }
    EXPECT_EQ(held.get(), release ? 200 : 503);
    EXPECT_FALSE(api_.wait_held(0ms));
    EXPECT_EQ(upload("b.mp3"), 200) << "a hold catches one request";
  }
  // A dropped request is no answer: the server kept nothing of it.
  EXPECT_EQ(api_.answered_upload_count("a.mp3"), 2);
  EXPECT_EQ(api_.answered_upload_count("b.mp3"), 3);
  for (const auto& upload : api_.answered_uploads()) EXPECT_EQ(upload.session_id, "s1");

  // A hold that caught nothing is forgotten when the held requests end.
  api_.hold({"/upload-audio", ""});
  api_.release_held();
  EXPECT_EQ(upload("c.mp3"), 200);
}

}  // namespace
}  // namespace tavio::testing
