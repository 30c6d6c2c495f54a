// Keeping a recording's key beside its row and letting it go once no waiting recording names it.

#include "app/quorvelle/storage/kept_keys.h"

#include <gtest/gtest.h>

#include <map>

#include "app/quorvelle/storage/kept_keys_for_test.h"
#include "app/quorvelle/storage/store_test_support.h"
#include "app/quorvelle/storage/sync_state.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {
namespace {

using storage::SyncStatus;
using storage::SyncTrackingKey;

using MapSecrets = storage::test::MemoryKeptKeys;

// Every test here works on one store, one map of secrets and one runtime. The coroutines run to
// their end through `rt_.block_on`, so each line of a test sees the effects of the line before it.
class KeptKeys : public storage::test::StoreTest {
 protected:
  KeptKeys() : state_(std::make_shared<QuorvelleSyncState>(open_store(), std::nullopt)) {
    // The fixture and the state share one map, so a test can flip the refusal flags or read the
    // counters on the very object that the code under test uses.
    state_->key_secrets = secrets_;
  }

  // Inserts a downloaded row for `file` under `secret`; the id its row names.
  std::optional<std::string> download(const std::string& file, std::optional<std::string> secret,
                                      storage::KeptKeyCache* run = nullptr) {
    const SyncTrackingKey key{"u", "s", file};
    auto inserted = rt_.block_on(record_with_kept_key(
        *state_, std::move(secret),
        [&](storage::SyncStorage& store, const std::optional<std::string>& id) {
          // `id` is what the key was kept under, or nullopt when it was not kept; the row is
          // inserted either way.
          return store.insert_bulk_sync_record(key, "d", "/c/" + file, SyncStatus::downloaded, 1,
                                               std::nullopt, storage::DownloadedCopy{"ab", id, std::nullopt});
        },
        run));
    EXPECT_TRUE(inserted);
    // The id is read back from the stored row, so the tests check what was written and not merely
    // what the call was given.
    return rt_.block_on(row_key_id(key));
  }

  // `key` is taken by value so that the coroutine's frame owns it across the wait for the lock.
  boost::asio::awaitable<std::optional<std::string>> row_key_id(SyncTrackingKey key) {
    auto store = co_await state_->storage.lock();
    auto row = store->get_record(key);
    // A failed lookup, a missing row and a row without an id all give nullopt here.
    co_return row&&* row ? (*row)->recording_key_id : std::nullopt;
  }

  // Only the row goes; its key stays until `release_unneeded_keys` is called, so the tests run the
  // two in that order.
  boost::asio::awaitable<void> finish(std::string file) {
    auto store = co_await state_->storage.lock();
    (void)store->delete_record({"u", "s", file});
  }

  std::size_t listed_ids() {
    // The state comes in as a parameter because the coroutine's frame holds parameters, while
    // captures would stay in the lambda object.
    return rt_.block_on([](QuorvelleSyncState& state) -> boost::asio::awaitable<std::size_t> {
      auto store = co_await state.storage.lock();
      co_return store->list_kept_key_ids()->size();
    }(*state_));
  }

  // Members are destroyed in reverse order, so the fixture lets go of `state_` before the secrets
  // and the runtime.
  runtime::Runtime rt_;
  std::shared_ptr<MapSecrets> secrets_ = std::make_shared<MapSecrets>();
  std::shared_ptr<QuorvelleSyncState> state_;
};

TEST_F(KeptKeys, AKeyIsKeptOncePerKeyAndGoesWithTheLastRecordingThatNeedsIt) {
  const auto a1 = download("a1.mp3", "AAAAAAAAAAAAAAAA");
  const auto a2 = download("a2.mp3", "AAAAAAAAAAAAAAAA");
  const auto b = download("b.mp3", "BBBBBBBBBBBBBBBB");
  // `*a1` and `*b` are dereferenced below, so the test must stop here if either is empty; `a2` is
  // only compared as an optional.
  ASSERT_TRUE(a1 && b);
  EXPECT_EQ(a2, a1);
  EXPECT_NE(b, a1);
  EXPECT_EQ(secrets_->entries(), (std::map<std::string, std::string>{{*a1, "AAAAAAAAAAAAAAAA"},
                                                                     {*b, "BBBBBBBBBBBBBBBB"}}));
  EXPECT_EQ(rt_.block_on(kept_key_secret(*state_, a1)), "AAAAAAAAAAAAAAAA");

  // a2 still needs the first key.
  rt_.block_on(finish("a1.mp3"));
  rt_.block_on(finish("b.mp3"));
  rt_.block_on(release_unneeded_keys(*state_));
  EXPECT_EQ(secrets_->entries(), (std::map<std::string, std::string>{{*a1, "AAAAAAAAAAAAAAAA"}}));
  EXPECT_EQ(listed_ids(), 1u);

  rt_.block_on(finish("a2.mp3"));
  rt_.block_on(release_unneeded_keys(*state_));
  EXPECT_TRUE(secrets_->entries().empty());
  EXPECT_EQ(listed_ids(), 0u);
  // An id whose key was released gives nullopt.
  EXPECT_EQ(rt_.block_on(kept_key_secret(*state_, a1)), std::nullopt);
}

// Three causes lead to a row without an id: a refused write, no key at all, and no credential
// store. `download` also expects the insert to succeed in each case.
TEST_F(KeptKeys, ARowIsWrittenWithoutAnIdWhenTheKeyCannotBeKept) {
  secrets_->refuse_writes = true;
  EXPECT_EQ(download("refused.mp3", "AAAAAAAAAAAAAAAA"), std::nullopt);
  EXPECT_EQ(listed_ids(), 0u);  // nothing listed that holds no secret
  secrets_->refuse_writes = false;
  EXPECT_EQ(download("no-key.mp3", std::nullopt), std::nullopt);
  // The fixture's own pointer still reaches the map, so the last check can show that nothing was
  // written to it.
  state_->key_secrets = nullptr;
  EXPECT_EQ(download("not-kept.mp3", "AAAAAAAAAAAAAAAA"), std::nullopt);
  EXPECT_TRUE(secrets_->entries().empty());
}

// A run reads each entry of the credential store once, however many recordings it keeps or
// decrypts; a release of keys, from this run or another command, has it read them again.
TEST_F(KeptKeys, EachEntryIsReadOncePerRun) {
  storage::KeptKeyCache run;
  const auto a = download("a1.mp3", "AAAAAAAAAAAAAAAA", &run);
  const auto b = download("b1.mp3", "BBBBBBBBBBBBBBBB", &run);
  EXPECT_EQ(download("a2.mp3", "AAAAAAAAAAAAAAAA", &run), a);
  EXPECT_EQ(rt_.block_on(kept_key_secret(*state_, b, &run)), "BBBBBBBBBBBBBBBB");
  EXPECT_EQ(secrets_->reads(), 0) << "the run kept both itself";

  // The new cache starts empty while the store already holds both entries: two downloads and one
  // lookup cost two reads.
  storage::KeptKeyCache next_run;
  EXPECT_EQ(download("b2.mp3", "BBBBBBBBBBBBBBBB", &next_run), b);
  EXPECT_EQ(download("a3.mp3", "AAAAAAAAAAAAAAAA", &next_run), a);
  EXPECT_EQ(rt_.block_on(kept_key_secret(*state_, a, &next_run)), "AAAAAAAAAAAAAAAA");
  EXPECT_EQ(secrets_->reads(), 2) << "each entry once";

  // These are the two rows that name `b`; `a1`, `a2` and `a3` still name the other key, so the
  // release drops `b` alone.
  for (const char* file : {"b1.mp3", "b2.mp3"}) rt_.block_on(finish(file));
  rt_.block_on(release_unneeded_keys(*state_));
  EXPECT_EQ(rt_.block_on(kept_key_secret(*state_, b, &next_run)), std::nullopt) << "let go";
  EXPECT_EQ(download("a4.mp3", "AAAAAAAAAAAAAAAA", &next_run), a);
  // The map counts a read that finds nothing, so the lookup of `b` counts as well as the read for
  // `a4`, taking the total from 2 to 4.
  EXPECT_EQ(secrets_->reads(), 4) << "both read again after the release";
}

// A keyring locked at one recording of a run and unlocked before the next: the next reads the
// entry again and gets its key.
TEST_F(KeptKeys, AFailedReadIsReadAgainAtTheNextUse) {
  // No cache is passed, so `run` below starts without this key and has to go to the store.
  const auto a = download("a1.mp3", "AAAAAAAAAAAAAAAA");
  storage::KeptKeyCache run;
  secrets_->refuse_reads = true;
  EXPECT_FALSE(rt_.block_on(kept_key_secret(*state_, a, &run)).has_value());
  secrets_->refuse_reads = false;
  EXPECT_EQ(rt_.block_on(kept_key_secret(*state_, a, &run)), "AAAAAAAAAAAAAAAA");
  EXPECT_EQ(rt_.block_on(kept_key_secret(*state_, a, &run)), "AAAAAAAAAAAAAAAA");
  // The map counts a read before refusing it: the refused lookup is 1, the second is 2, and the
  // third adds none.
  EXPECT_EQ(secrets_->reads(), 2) << "the failure read again, the answer then kept";
}

}  // namespace
}  // namespace tavio::app::quorvelle
