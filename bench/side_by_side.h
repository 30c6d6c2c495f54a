#pragma once
// Measures a project path against its bare reference in the same run: batches of each run
// alternately, so a busy machine slows both alike, and the medians and their ratio
// (project ÷ reference) are reported as counters: "ratio" on elapsed time, "cpu_ratio" on the
// processor time of the whole process (all its threads), which a loaded machine distorts less.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace tavio::bench {

class SideBySide {
 public:
  // `batch` is how many operations one call of a step performs. Steps whose work happens in
  // child processes say so: this process's processor time would not show it.
  enum class Work { in_process, in_children };
  explicit SideBySide(std::size_t batch, Work work = Work::in_process)
      : batch_(batch), work_(work) {}

  template <typename Project, typename Reference>
  void round(Project&& project, Reference&& reference) {
    auto [p_wall, p_cpu] = time(project);
    auto [r_wall, r_cpu] = time(reference);
    project_.push_back(p_wall);
    reference_.push_back(r_wall);
    project_cpu_.push_back(p_cpu);
    reference_cpu_.push_back(r_cpu);
  }

  // Counters in microseconds per operation, and the ratio of the medians.
  void report(benchmark::State& state) {
    if (project_.empty()) return;
    double p = median(project_), r = median(reference_);
    state.counters["project_us"] = p;
    state.counters["reference_us"] = r;
    state.counters["ratio"] = r > 0 ? p / r : 0;
    if (work_ == Work::in_children) return;
    double pc = median(project_cpu_), rc = median(reference_cpu_);
    state.counters["cpu_ratio"] = rc > 0 ? pc / rc : 0;
  }

 private:
  static double process_cpu_us() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
  }

  // Microseconds per operation: elapsed, and processor time.
  template <typename Step>
  std::pair<double, double> time(Step& step) {
    double cpu_start = process_cpu_us();
    auto start = std::chrono::steady_clock::now();
    step();
    std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    double cpu = process_cpu_us() - cpu_start;
    return {took.count() / static_cast<double>(batch_), cpu / static_cast<double>(batch_)};
  }
  static double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  }

  std::size_t batch_;
  Work work_;
  std::vector<double> project_, reference_, project_cpu_, reference_cpu_;
};

}  // namespace tavio::bench
