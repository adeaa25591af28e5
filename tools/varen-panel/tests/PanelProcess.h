// varen-panel as its own process, as a person (or a script) runs it: its control
// lines written to its stdin, each answer read from its stdout with a deadline, its
// end awaited with a deadline. Every wait is for an event (a line, the process's
// end), never a fixed time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace panel_journeys {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class PanelProcess {
 public:
  // `display` empty: headless (DISPLAY taken out of the environment). The process's
  // stderr goes to `stderrFile`.
  PanelProcess(const std::vector<std::string>& args, const std::string& display, const fs::path& stderrFile) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    }
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    std::vector<char*> argv{const_cast<char*>(VAREN_PANEL_PATH)}, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, VAREN_PANEL_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (pid_ > 0) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }
  ~PanelProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);  // our own child, by its id
      int s = 0;
      waitpid(pid_, &s, 0);
    }
    for (int fd : {stdin_, stdout_, pidfd_})
      if (fd >= 0) close(fd);
  }
  PanelProcess(const PanelProcess&) = delete;
  PanelProcess& operator=(const PanelProcess&) = delete;

  bool Started() const { return pid_ > 0 && pidfd_ >= 0; }

  // One command and its answer ("" when none came in time).
  std::string Ask(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const std::string text = line + "\n";
    if (stdin_ < 0 || write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    return Line(limit);
  }
  // The next line of stdout ("" at its end or when none came in time).
  std::string Line(std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd wait{stdout_, POLLIN, 0};
      if (poll(&wait, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) return "";
      char chunk[4096];
      const ssize_t got = read(stdout_, chunk, sizeof chunk);
      if (got <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // Closes its stdin (the end of the control lines).
  void CloseInput() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  // Its exit status once it ended, or nothing when it still runs after `limit`.
  std::optional<int> Exit(std::chrono::seconds limit = std::chrono::seconds(120)) {
    if (status_) return status_;
    if (pidfd_ < 0) return std::nullopt;
    pollfd wait{pidfd_, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count())) <= 0)
      return std::nullopt;
    int s = 0;
    if (waitpid(pid_, &s, 0) != pid_) return std::nullopt;
    status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + (WIFSIGNALED(s) ? WTERMSIG(s) : 0);
    return status_;
  }
  // What it printed that no command asked for (after its end, everything left).
  std::string Rest() {
    std::string rest;
    for (std::string line; !(line = Line(std::chrono::seconds(0))).empty();) rest += line + "\n";
    return rest + buffer_;
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

// Words of an answer line.
inline std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ') ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

}  // namespace panel_journeys
