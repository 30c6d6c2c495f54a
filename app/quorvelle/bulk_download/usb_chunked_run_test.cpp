// A whole run over a real USB volume layout and a real store: chunked sessions are fetched,
// handed to the engine and deleted from the volume only after their upload was answered; a
// session no key decrypts stays; a program end before the upload and a rerun on the same store
// fetch the session again and delete it once.

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace tavio::app::quorvelle::test
