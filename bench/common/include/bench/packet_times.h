// The per-packet times of a worst-packet run: each packet's wall and thread-CPU
// nanoseconds are kept as the run goes (reserved beforehand, so nothing is allocated
// between the clock reads) and read as quantiles in microseconds once it is over.
// Beside each packet's times, whether the thread was switched out during it and the
// page faults it took (read outside both clocks' windows): what a slow packet waited
// for, the machine or the packet's own memory.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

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

// The calling thread at the lowest real-time priority (first in, first out) while the
// scope lives, where the system allows it: no ordinary thread then takes its processor,
// as none takes it from a packet pass at DISPATCH_LEVEL. On a loaded machine the
// packets the thread is switched out during are otherwise the 99.9th percentile. The
// kernel keeps a share of every second for other threads all the same.
class RealTimeScope {
 public:
  RealTimeScope() {
    if (pthread_getschedparam(pthread_self(), &policy_, &saved_) != 0) return;
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_FIFO);
    active_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
  }
  ~RealTimeScope() {
    if (active_) pthread_setschedparam(pthread_self(), policy_, &saved_);
  }
  RealTimeScope(const RealTimeScope&) = delete;
  RealTimeScope& operator=(const RealTimeScope&) = delete;
  bool Active() const { return active_; }

 private:
  int policy_ = SCHED_OTHER;
  sched_param saved_{};
  bool active_ = false;
};

class PacketTimes {
 public:
  explicit PacketTimes(std::size_t packets) {
    wall_.reserve(packets);
    cpu_.reserve(packets);
    calm_.reserve(packets);
  }
  void Add(double wallNs, double cpuNs, bool switched = false, long faults = 0) {
    wall_.push_back(wallNs);
    cpu_.push_back(cpuNs);
    if (switched) ++switched_;
    faults_ += faults;
    if (faults > 0) ++faulted_;
    if (!switched) calm_.push_back(wallNs);
  }
  // Runs `packet` between the clock reads, the thread's CPU clock outside the wall
  // clock's window, and keeps its times when `keep` (a warm-up packet runs the same
  // way and is not kept).
  template <class Packet>
  void Time(bool keep, Packet&& packet) {
    rusage u0{}, u1{};
    getrusage(RUSAGE_THREAD, &u0);
    const double c0 = ThreadCpuNanoseconds();
    const auto t0 = std::chrono::steady_clock::now();
    packet();
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = ThreadCpuNanoseconds();
    getrusage(RUSAGE_THREAD, &u1);
    if (!keep) return;
    const bool switched = u1.ru_nivcsw != u0.ru_nivcsw || u1.ru_nvcsw != u0.ru_nvcsw;
    if (u1.ru_nvcsw != u0.ru_nvcsw) ++waited_;
    const long faults = (u1.ru_minflt - u0.ru_minflt) + (u1.ru_majflt - u0.ru_majflt);
    Add(std::chrono::duration<double, std::nano>(t1 - t0).count(), c1 - c0, switched, faults);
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
    std::sort(calm_.begin(), calm_.end());
  }
  // The q-quantile (0 <= q <= 1) of the packets' wall and CPU times, in microseconds.
  double WallUs(double q) const { return At(wall_, q); }
  double CpuUs(double q) const { return At(cpu_, q); }
  // The same of the packets the thread ran through without being switched out.
  double CalmWallUs(double q) const { return At(calm_, q); }
  // Packets during which the thread was switched out; packets that took a page fault,
  // and the faults.
  std::size_t Switched() const { return switched_; }
  // Packets during which the thread gave up the processor itself (waited for a lock,
  // a page from disk, a sleep): none, in a packet pass.
  std::size_t Waited() const { return waited_; }
  std::size_t Faulted() const { return faulted_; }
  long Faults() const { return faults_; }

 private:
  static double At(const std::vector<double>& v, double q) {
    return v.empty() ? 0.0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))] / 1000.0;
  }
  std::vector<double> wall_, cpu_, calm_;
  std::size_t switched_ = 0, waited_ = 0, faulted_ = 0;
  long faults_ = 0;
};

}  // namespace bench
