#pragma once
// Internal: libcurl easy handles kept for reuse by one client's transfers. A handle comes back
// reset to libcurl's defaults, so a new request pays for its options only, not for a fresh
// handle. Any thread.

#include <curl/curl.h>

#include <mutex>
#include <vector>

namespace tavio::net::detail {

class EasyPool {
 public:
  EasyPool() = default;
  ~EasyPool();
  EasyPool(const EasyPool&) = delete;
  EasyPool& operator=(const EasyPool&) = delete;

  // Null when libcurl cannot make one.
  CURL* take();
  // The handle must be out of every multi handle and share.
  void give_back(CURL* easy);

 private:
  static constexpr std::size_t kKept = 16;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

}  // namespace tavio::net::detail
