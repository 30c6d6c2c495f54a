/*
 * Runs subscribe_with_retry against a stub characteristic and checks which descriptor value is
 * written for each set of declared properties. The stub accepts descriptor writes and records
 * them, so the test sees both the chosen value and the number of attempts.
 */
#include "plugins/quorvelle/transport/ble/subscription.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"

namespace tavio::quorvelle::ble {
namespace {

using boost::asio::awaitable;

// A characteristic that declares the given properties and records its descriptor writes.
class DeclaredCharacteristic final : public pble::GattCharacteristic {
 public:
  explicit DeclaredCharacteristic(std::uint32_t properties) : properties_(properties) {}
  Uuid uuid() const override { return {}; }
  pble::PlatformResult<std::shared_ptr<pble::GattDeviceService>> service() const override {
    return std::unexpected(pble::PlatformError{pble::codes::kNotImplemented, "no service"});
  }
  pble::PlatformResult<std::uint32_t> properties() const override { return properties_; }
  pble::Started<pble::GattStatus> write_value(Bytes, pble::WriteOption) override {
    return std::unexpected(pble::PlatformError{pble::codes::kNotImplemented, "no writes"});
  }
  pble::Started<pble::GattStatus> write_cccd(pble::CccdValue value) override {
    written.push_back(value);
    return succeed();
  }
  // The read-back is refused on purpose. The cases that write still expect success, which shows
  // that a failed read-back does not fail the subscription.
  pble::Started<pble::CccdReadResult> read_cccd() override {
    return std::unexpected(pble::PlatformError{pble::codes::kNotImplemented, "no read-back"});
  }
  pble::PlatformResult<pble::RegistrationToken> add_value_changed(ValueHandler) override {
    return 1;
  }
  pble::PlatformResult<void> remove_value_changed(pble::RegistrationToken) override { return {}; }

  std::vector<pble::CccdValue> written;

 private:
  // A separate coroutine makes the pending operation, because write_cccd itself returns either
  // such an operation or an error.
  static pble::Pending<pble::GattStatus> succeed() { co_return pble::GattStatus::success; }
  std::uint32_t properties_;
};

TEST(Subscription, DescriptorValueFollowsTheDeclaredProperties) {
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true});
  struct Case {
    std::uint32_t properties;
    std::optional<pble::CccdValue> written;  // nothing: refused before any write
  };
  // Covers both properties together, where notify wins, each of them without the other, and
  // neither. Read and write are there to show that unrelated bits do not affect the choice.
  const Case cases[] = {
      {pble::property::kNotify | pble::property::kIndicate, pble::CccdValue::notify},
      {pble::property::kNotify, pble::CccdValue::notify},
      {pble::property::kIndicate | pble::property::kRead, pble::CccdValue::indicate},
      {pble::property::kRead | pble::property::kWrite, std::nullopt},
  };
  for (const auto& c : cases) {
    DeclaredCharacteristic characteristic(c.properties);
    const auto result = rt.block_on([&]() -> AsyncResult<void> {
      co_return co_await subscribe_with_retry(characteristic, "AUDIO_NOTIFY");
    });
    if (c.written) {
      EXPECT_TRUE(result) << c.properties;
      // Comparing the whole list also proves that there was exactly one write, hence no retry
      // after a success.
      EXPECT_EQ(characteristic.written, std::vector<pble::CccdValue>{*c.written});
    } else {
      EXPECT_EQ(result.error(), QuorvelleError::connection("AUDIO_NOTIFY_SUBSCRIBE_NOT_SUPPORTED"));
      EXPECT_TRUE(characteristic.written.empty());
    }
  }
}

}  // namespace
}  // namespace tavio::quorvelle::ble
