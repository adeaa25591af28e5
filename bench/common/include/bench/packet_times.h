// The per-packet times of a worst-packet run: each packet's wall and thread-CPU
// nanoseconds are kept as the run goes (reserved beforehand, so nothing is allocated
// between the clock reads) and read as quantiles in microseconds once it is over.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <vector>

namespace bench {

// The calling thread's CPU time so far, in nanoseconds.
inline double ThreadCpuNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

class PacketTimes {
 public:
  explicit PacketTimes(std::size_t packets) {
    wall_.reserve(packets);
    cpu_.reserve(packets);
  }
  void Add(double wallNs, double cpuNs) {
    wall_.push_back(wallNs);
    cpu_.push_back(cpuNs);
  }
  // Runs `packet` between the clock reads, the thread's CPU clock outside the wall
  // clock's window, and keeps its times when `keep` (a warm-up packet runs the same
  // way and is not kept).
  template <class Packet>
  void Time(bool keep, Packet&& packet) {
    const double c0 = ThreadCpuNanoseconds();
    const auto t0 = std::chrono::steady_clock::now();
    packet();
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = ThreadCpuNanoseconds();
    if (keep) Add(std::chrono::duration<double, std::nano>(t1 - t0).count(), c1 - c0);
  }
  bool Empty() const { return wall_.empty(); }
  // The mean CPU time of a packet, in microseconds.
  double CpuMeanUs() const {
    double total = 0;
    for (double c : cpu_) total += c;
    return cpu_.empty() ? 0.0 : total / static_cast<double>(cpu_.size()) / 1000.0;
  }
  // Sorts the times: the quantiles below read them sorted.
  void Sort() {
    std::sort(wall_.begin(), wall_.end());
    std::sort(cpu_.begin(), cpu_.end());
  }
  // The q-quantile (0 <= q <= 1) of the packets' wall and CPU times, in microseconds.
  double WallUs(double q) const { return At(wall_, q); }
  double CpuUs(double q) const { return At(cpu_, q); }

 private:
  static double At(const std::vector<double>& v, double q) {
    return v.empty() ? 0.0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))] / 1000.0;
  }
  std::vector<double> wall_, cpu_;
};

}  // namespace bench
