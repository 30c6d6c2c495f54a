#include "platform/power/sim/sim_keep_awake.h"

#include <utility>

namespace tavio::platform::power::sim {

namespace {

template <typename Log>
class SimHold final : public KeepAwakeHold {
 public:
  SimHold(std::shared_ptr<Log> log, int id) : log_(std::move(log)), id_(id) {}
  ~SimHold() override {
    std::lock_guard lock(log_->mutex);
    log_->calls.push_back("release " + std::to_string(id_));
    --log_->active;
  }

 private:
  std::shared_ptr<Log> log_;
  int id_;
};

}  // namespace

SimKeepAwake::SimKeepAwake() : log_(std::make_shared<Log>()) {}

std::expected<std::unique_ptr<KeepAwakeHold>, std::string> SimKeepAwake::request() {
  std::lock_guard lock(log_->mutex);
  if (log_->refuse) {
    log_->calls.push_back("refused");
    return std::unexpected(std::string("keep-awake refused"));
  }
  const int id = log_->next_id++;
  log_->calls.push_back("request " + std::to_string(id));
  ++log_->active;
  return std::make_unique<SimHold<Log>>(log_, id);
}

void SimKeepAwake::refuse_requests(bool refuse) {
  std::lock_guard lock(log_->mutex);
  log_->refuse = refuse;
}

std::vector<std::string> SimKeepAwake::calls() const {
  std::lock_guard lock(log_->mutex);
  return log_->calls;
}

int SimKeepAwake::active() const {
  std::lock_guard lock(log_->mutex);
  return log_->active;
}

}  // namespace tavio::platform::power::sim
