// One answer per call, whoever answers and from wherever.

#include "shell/resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace tavio::shell {
namespace {

using nlohmann::json;

// Records what reaches the sink. The sink keeps a pointer to this object, so an Answers has to
// outlive the resolvers built on it; the tests declare it first for that reason.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<bool, json>> got;
  Resolver::Sink sink() {
    return [this](bool ok, InvokeBody body) {
      std::lock_guard lock(mutex);
      got.emplace_back(ok, body.is_json() ? body.json() : json("<bytes>"));
    };
  }
};

TEST(Resolver, TheFirstAnswerWinsAndLaterOnesAreIgnored) {
  Answers a;
  {
    // The resolver dies before the count is checked, so a second answer sent by its destructor
    // would show up as an extra entry.
    Resolver r(a.sink(), "get_state");
    EXPECT_TRUE(r.resolve(1));
    EXPECT_FALSE(r.reject("late"));
    EXPECT_FALSE(r.resolve_bytes({1}));
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(a.got[0], std::make_pair(true, json(1)));
}

TEST(Resolver, ADroppedResolverRejectsItsCall) {
  Answers a;
  { Resolver r(a.sink(), "plugin:rpa|click"); }
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_FALSE(a.got[0].first);
  EXPECT_EQ(a.got[0].second, json("command plugin:rpa|click was dropped without an answer"));
}

TEST(Resolver, MovingHandsOverTheCallAndOverwritingDropsTheOldOne) {
  Answers a, b;
  Resolver first(a.sink(), "first");
  Resolver moved(std::move(first));
  // Moving left first without a state, so it returns false and adds nothing to a.got.
  EXPECT_FALSE(first.resolve("through the empty one"));
  Resolver second(b.sink(), "second");
  second = std::move(moved);  // "second"'s own call is dropped here
  ASSERT_EQ(b.got.size(), 1u);
  EXPECT_FALSE(b.got[0].first);
  EXPECT_TRUE(second.resolve("done"));
  // The call of first went through two moves and was still answered once, with no rejection from
  // the emptied resolvers.
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(a.got[0], std::make_pair(true, json("done")));
}

TEST(Resolver, ManyThreadsRacingStillProduceOneAnswer) {
  for (int round = 0; round < 50; ++round) {
    Answers a;
    std::atomic<int> winners{0};
    {
      Resolver r(a.sink(), "race");
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
          // Odd t resolves and even t rejects, so four threads of each kind race for one flag.
          bool won = t % 2 ? r.resolve(t) : r.reject(t);
          if (won) ++winners;
        });
      }
      // The threads use r by reference and must end before it does.
      for (auto& th : threads) th.join();
    }
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(a.got.size(), 1u);
  }
}

}  // namespace
}  // namespace tavio::shell
