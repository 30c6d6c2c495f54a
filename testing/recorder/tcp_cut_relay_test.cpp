// The relay in front of a loopback listener: it passes bytes, cuts where it is told, and ends
// at once when destroyed, also while a peer has stopped reading.
#include "testing/recorder/tcp_cut_relay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "testing/recorder/loopback_socket.h"

namespace tavio::testing {
namespace {

using namespace std::chrono_literals;

// A listener whose one connection gets `count` bytes as fast as it takes them.
class Source {
 public:
  explicit Source(std::size_t count) : listener_(listen_on_loopback(0, 1, port_)) {
    thread_ = std::thread([this, count] {
      UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      const std::vector<char> bytes(count, 'x');
      // Ends when the relay lets its connection go.
      if (peer.valid()) (void)send_all(peer.get(), bytes.data(), bytes.size());
    });
  }
  ~Source() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  UniqueFd listener_;
  std::thread thread_;
};

std::size_t read_until_closed(int fd) {
  std::size_t total = 0;
  char buffer[65536];
  for (;;) {
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return total;
    total += static_cast<std::size_t>(n);
  }
}

TEST(TcpCutRelayTest, PassesTheBytesUpToTheCutAndClosesThere) {
  Source source(200'000);
  TcpCutRelay relay(source.port(), 70'000, TcpCutRelay::Cut::close);
  ASSERT_NE(relay.port(), 0);
  UniqueFd client = connect_to_loopback(static_cast<std::uint16_t>(relay.port()));
  ASSERT_TRUE(client.valid());
  EXPECT_EQ(read_until_closed(client.get()), 70'000u);
  EXPECT_TRUE(relay.cut());
}

// More than the sockets' buffers hold goes to a client that reads nothing: the relay's thread
// sits in a send to it when the relay is destroyed, and the destructor still returns at once.
TEST(TcpCutRelayTest, IsDestroyedAtOnceWhileASendWaitsForAPeerThatStoppedReading) {
  Source source(64u << 20);
  auto relay =
      std::make_unique<TcpCutRelay>(source.port(), std::size_t{1} << 40, TcpCutRelay::Cut::close);
  ASSERT_NE(relay->port(), 0);
  UniqueFd client = connect_to_loopback(static_cast<std::uint16_t>(relay->port()));
  ASSERT_TRUE(client.valid());
  std::this_thread::sleep_for(500ms);  // the buffers fill up

  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    relay.reset();
    destroyed = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!destroyed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  const bool in_time = destroyed;
  // Ends a send that would otherwise wait for ever, so the test itself always ends.
  client.reset();
  destroyer.join();
  EXPECT_TRUE(in_time) << "the destructor waited for the relay's send";
}

}  // namespace
}  // namespace tavio::testing
