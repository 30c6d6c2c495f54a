// A whole run over a real USB volume layout and a real store: chunked sessions are fetched,
// handed to the engine and deleted from the volume only after their upload was answered; a
// session no key decrypts stays; a program end before the upload and a rerun on the same store
// fetch the session again and delete it once.

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/quorvelle/bulk_download/chunk_retrieval.h"
#include "app/quorvelle/bulk_download/chunked_test_support.h"
#include "app/quorvelle/bulk_download/orchestrator.h"
#include "app/quorvelle/transfer_usb/usb_file_transfer.h"

namespace tavio::app::quorvelle::test {
namespace {

using boost::asio::awaitable;

struct UsbChunkedRunTest : ChunkedFixture, ::testing::Test {
  tavio::testing::TempDir volume{"usb-volume"};

  std::filesystem::path session_folder(std::string_view sess) const {
    return volume.path() / "RECORD" / std::string(kDate) / ("sess_" + std::string(sess));
  }
  void put_session(std::string_view sess, const std::vector<int>& chunks, std::string_view code) {
    std::filesystem::create_directories(session_folder(sess));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const auto bytes = tavio::testing::recorder::encrypt_recording(plain_chunk(chunks[i]), code);
      std::ofstream out(session_folder(sess) / fmt::format("{:06}.mp3.enc", i + 1),
                        std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
  }
  nlohmann::json run() {
    ctx.transfer_kind = TransferTransport::Usb;
    ctx.handle = std::make_shared<BulkRunHandle>("user-1", "QV-1", TransferTransport::Usb);
    ctx.transfer_source = std::make_shared<FakeOpener>(
        std::shared_ptr<DeviceFileTransfer>(std::make_shared<UsbFileTransfer>(rt, volume.path())));
    rt.block_on([&]() -> awaitable<void> { co_await BulkDownloadOrchestrator::run(ctx); });
    const auto done = events.named(kCompleteEvent);
    return done.empty() ? nlohmann::json{} : nlohmann::json::parse(done.back());
  }
};

TEST_F(UsbChunkedRunTest, ProgramEndBeforeTheUploadThenARerunDeletesOnlyWhatWasUploaded) {
  put_session(kSess, {0, 1}, kBindingCode);
  put_session("20250131_150000", {0}, "Xx0Wrong0Code0Xx");

  auto first = run();
  EXPECT_EQ(first["downloaded"], 1);
  EXPECT_EQ(first["failed"], 1);
  auto queued = engine.take();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(status_of(session_key()), "upload_pending");
  queued.clear();  // the program ends with the task still queued

  // The next start's sweep, then a second run on the same store.
  {
    auto store = state->storage.lock_blocking();
    ASSERT_TRUE(store->sweep_orphaned_chunked_rows().has_value());
  }
  EXPECT_TRUE(std::filesystem::exists(session_folder(kSess))) << "never deleted before upload";
  auto second = run();
  EXPECT_EQ(second["downloaded"], 1);
  queued = engine.take();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].chunks->size(), 2u);
  rt.block_on([&]() -> awaitable<void> {
    co_await queued[0].on_complete(engine::TaskOutcome::succeeded(queued[0].task_id, "srv-1"));
  });

  EXPECT_FALSE(std::filesystem::exists(session_folder(kSess)));
  EXPECT_TRUE(std::filesystem::exists(session_folder("20250131_150000")))
      << "a session no key decrypts stays on the recorder";
  EXPECT_FALSE(row(session_key()).has_value());
  EXPECT_FALSE(row(session_key(kDate, "20250131_150000")).has_value());
  EXPECT_FALSE(std::filesystem::exists(chunks_dir()));

  // A third run finds only the undecryptable session, and uploads nothing.
  auto third = run();
  EXPECT_EQ(third["downloaded"], 0);
  EXPECT_EQ(third["failed"], 1);
  EXPECT_TRUE(engine.take().empty());
}

// A chunk found both plain and encrypted is one chunk: the encrypted one, fetched once, on its
// own local file, and no other chunk is lost or sent twice.
TEST_F(UsbChunkedRunTest, AChunkListedPlainAndEncryptedIsTakenOnceEncrypted) {
  put_session(kSess, {0, 1}, kBindingCode);
  {
    const auto& stray = plain_chunk(2);
    std::ofstream out(session_folder(kSess) / "000001.mp3", std::ios::binary);
    out.write(reinterpret_cast<const char*>(stray.data()),
              static_cast<std::streamsize>(stray.size()));
  }
  auto done = run();
  EXPECT_EQ(done["downloaded"], 1);
  auto queued = engine.take();
  ASSERT_EQ(queued.size(), 1u);
  ASSERT_TRUE(queued[0].chunks.has_value());
  const auto& chunks = *queued[0].chunks;
  ASSERT_EQ(chunks.size(), 2u);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].index, i + 1);
    std::ifstream in(chunks[i].path, std::ios::binary);
    std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(written, plain_chunk(static_cast<int>(i))) << "chunk " << i + 1;
  }
  EXPECT_NE(chunks[0].path, chunks[1].path);
  EXPECT_TRUE(std::filesystem::exists(session_folder(kSess))) << "never deleted before upload";
}

TEST(ChunkListingTest, OneChunkPerLocalFile) {
  struct Case {
    const char* name;
    std::vector<std::string> listed;  // sorted by name, as the retrieval sorts them
    std::vector<std::string> kept;    // empty with `refused`
    bool refused = false;
  };
  const Case cases[] = {
      {"distinct chunks",
       {"000001.mp3.enc", "000002.mp3.enc"},
       {"000001.mp3.enc", "000002.mp3.enc"}},
      {"plain and encrypted",
       {"000001.mp3", "000001.mp3.enc", "000002.mp3.enc"},
       {"000001.mp3.enc", "000002.mp3.enc"}},
      {"encrypted listed first",
       {"000001.mp3.enc", "000002.mp3", "000002.mp3.enc"},
       {"000001.mp3.enc", "000002.mp3.enc"}},
      {"listed twice",
       {"000001.mp3.enc", "000001.mp3.enc", "000002.mp3"},
       {"000001.mp3.enc", "000002.mp3"}},
      {"two plain names on one file", {"tail", "tail.enc"}, {}, true},
  };
  for (const auto& c : cases) {
    std::vector<ChunkEntry> entries;
    for (const auto& file : c.listed)
      entries.push_back({std::string(kDate), std::string(kSess), file, 10});
    auto resolved = resolve_chunk_listing(std::move(entries));
    if (c.refused) {
      ASSERT_FALSE(resolved.has_value()) << c.name;
      EXPECT_EQ(resolved.error(), "chunk listing names tail and tail.enc for one file") << c.name;
      continue;
    }
    ASSERT_TRUE(resolved.has_value()) << c.name << ": " << resolved.error();
    std::vector<std::string> kept;
    for (const auto& entry : *resolved) kept.push_back(entry.file);
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle::test
