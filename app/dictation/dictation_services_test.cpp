// The lazily built run time and HTTP client: built once, shared, failures kept.

#include "app/dictation/dictation_services.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tavio::app::dictation {
namespace {

using boost::asio::awaitable;

TEST(DictationServices, ConcurrentFirstAccessesShareOneRunTimeWithNamedWorkers) {
  DictationServices services;
  std::vector<runtime::Runtime*> seen(8, nullptr);
  {
    // The inner block joins the jthreads at its closing brace, so every slot of seen is written
    // before the checks below read it.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // Each thread needs its own copy of i; by reference it would read the loop counter while the
      // loop changes it.
      threads.emplace_back([&, i] {
        auto rt = services.runtime();
        // A failed ASSERT leaves only this lambda, so its slot stays null and the comparisons
        // after the join report it.
        ASSERT_TRUE(rt) << rt.error();
        seen[i] = *rt;
      });
    }
  }
  for (auto* rt : seen) EXPECT_EQ(rt, seen[0]);
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0]->worker_count(), 2u);
  const auto name = seen[0]->block_on([]() -> awaitable<std::string> {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    co_return std::string(buffer);
  });
  // The name has 12 characters, within the 15 that Linux keeps for a thread name, so it comes back
  // whole.
  EXPECT_EQ(name, "dictation-rt");
}

TEST(DictationServices, AFailedBuildIsKeptAndNeverRetried) {
  std::atomic<int> builds = 0;
  DictationServicesOptions options;
  options.make_runtime = [&]() -> std::expected<std::unique_ptr<runtime::Runtime>, std::string> {
    // Counts real builds: three rounds of runtime() must leave it at 1, with the stored error text
    // returned each time.
    ++builds;
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  options.ca_file = "/nonexistent/ca.pem";
  DictationServices services(std::move(options));
  for (int i = 0; i < 3; ++i) {
    auto rt = services.runtime();
    ASSERT_FALSE(rt);
    EXPECT_EQ(rt.error(), "Resource temporarily unavailable");
    auto http = services.http_client();
    ASSERT_FALSE(http);  // the CA file cannot be read
    EXPECT_FALSE(http.error().empty());
  }
  EXPECT_EQ(builds.load(), 1);
}

TEST(DictationServices, TheSharedClientEndsRequestsAfterThirtySecondsAndPoolsTwo) {
  const auto options = DictationServices::client_options({});
  EXPECT_EQ(options.total_timeout, std::chrono::seconds(30));
  EXPECT_EQ(options.connection_cache_size, 2u);
  EXPECT_EQ(options.user_agent, "");
  EXPECT_FALSE(options.accept_invalid_certificates);
  DictationServices services;
  // With default options the client must build, in contrast to the unreadable CA file above.
  EXPECT_TRUE(services.http_client());
}

}  // namespace
}  // namespace tavio::app::dictation
