#include "net/easy_pool.h"

namespace tavio::net::detail {

EasyPool::~EasyPool() {
  for (CURL* easy : idle_) curl_easy_cleanup(easy);
}

CURL* EasyPool::take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      CURL* easy = idle_.back();
      idle_.pop_back();
      return easy;
    }
  }
  return curl_easy_init();
}

void EasyPool::give_back(CURL* easy) {
  curl_easy_reset(easy);
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < kKept) {
      idle_.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

}  // namespace tavio::net::detail
