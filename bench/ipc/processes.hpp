#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Starting, ending and weighing the processes the benchmarks measure, from /proc.
namespace lumenwick::bench {

// Parent of every process we can see.
std::map<pid_t, pid_t> process_parents();
std::vector<pid_t> descendants(pid_t root, const std::map<pid_t, pid_t>& parents);

// The executable a process runs, without a rebuilt binary's " (deleted)"; empty once gone.
std::string executable_of(pid_t pid);

// Proportional set size of one process in kB; none once it has gone.
std::optional<long> pss_kb(pid_t pid);

struct Usage {
  std::string name;
  int processes = 0;
  long pss_kb = 0;
};

struct Snapshot {
  long total_kb = 0;
  // The part of total_kb in the mappings of GL driver libraries.
  long gl_driver_kb = 0;
  // The file the root holds most pages of (the engine's library or the browser's binary), and
  // how many processes outside the tree map it too: PSS splits shared pages among every
  // process that maps them, so others running the same engine make the figure read low.
  std::string main_file;
  int outside_sharers = 0;
  // The same for the file the whole tree holds most pages of, the GL driver aside (the engine's
  // library, or the browser's binary): another program on that engine running meanwhile splits
  // its pages with the tree by how much of it that program touched, which no baseline shares.
  std::string engine_file;
  int engine_sharers = 0;
  // By executable name, the root first.
  std::vector<Usage> parts;
};

// PSS in kB of one process's mappings of GL driver libraries: Mesa's DRI driver and the LLVM it
// links, its EGL and GLX vendor libraries, and the browser's ANGLE and SwiftShader. Software
// rendering costs this much even where nothing draws with GL.
long gl_driver_pss_kb(pid_t pid);

// A process and everything it started (web, network, GPU and sandbox helpers); none when the
// process itself has gone.
std::optional<Snapshot> take_snapshot(pid_t root);

// "255.0 MB (name 12.0, other x3 243.0; GL driver libraries 17.0)", and a warning when
// processes outside the tree share its main file.
std::string describe(const Snapshot& snapshot);

// Megabytes as the goals are stated: MiB, as smaps counts in KiB.
double mb(long kb);

// A started program in a process group of its own, with the environment of this one; its
// standard output goes to `stdout_fd` when given. Ended (with its group) on destruction.
class Child {
 public:
  static std::optional<Child> start(const std::vector<std::string>& argv, int stdout_fd = -1);
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  pid_t pid() const { return m_pid; }
  // SIGTERM to the group, SIGKILL to it after `grace`; waits for the program and for every
  // process of its group to go, so that the next run starts on a quiet display.
  void end(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  explicit Child(pid_t pid) : m_pid(pid) {}
  pid_t m_pid = -1;
};

}  // namespace lumenwick::bench
