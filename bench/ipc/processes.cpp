/*
 * Weighs a process tree from /proc, and starts and ends the programs to be weighed.
 * take_snapshot() leads the measuring: it finds the tree through the stat files, adds up
 * proportional sizes, then looks for processes outside the tree that map the tree's largest files;
 * describe() turns the result into text. Nothing is cached, so a process may vanish between two
 * reads, and the readers answer that with an empty or zero result. Child uses the same stat scan,
 * through group_alive(), to learn when a whole process group has gone.
 */
#include "bench/ipc/processes.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace lumenwick::bench {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, which callers treat as a process that has
// gone or cannot be inspected.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The whole text must be a positive decimal number, which separates process directories from the
// rest of /proc: "1234" gives 1234, while "self", "12a" and "0" give none.
std::optional<pid_t> parse_pid(std::string_view text) {
  pid_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// Parent and process group of each process, from /proc/<pid>/stat. The name field comes in
// parentheses and may itself hold spaces and ')', so the fields are read after the last ')'.
struct StatFields {
  pid_t parent = 0;
  pid_t group = 0;
};

std::map<pid_t, StatFields> process_stats() {
  std::map<pid_t, StatFields> stats;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const auto pid = parse_pid(entry.path().filename().string());
    if (!pid) continue;
    const std::string stat = read_text(entry.path() / "stat");
    // With "42 (a) b) S 7 42", the text after the last ')' is " S 7 42", read as state S, parent 7
    // and group 42.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    StatFields found;
    if (fields >> state >> found.parent >> found.group) stats[*pid] = found;
  }
  return stats;
}

// A zombie still has a stat entry with its group, so a group counts as alive until its dead
// members have been reaped.
bool group_alive(pid_t group) {
  for (const auto& [pid, stat] : process_stats())
    if (stat.group == group) return true;
  return false;
}

// Falls back to comm where the exe link cannot be read, as for a kernel thread; comm ends in a
// newline, which is stripped.
std::string name_of(pid_t pid) {
  const std::string exe = executable_of(pid);
  if (!exe.empty()) return std::filesystem::path(exe).filename().string();
  std::string comm = read_text("/proc/" + std::to_string(pid) + "/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// A mapping's first line in smaps starts with its address in lower-case hex; its fields follow
// in lines that start with a capitalised key.
bool starts_mapping(std::string_view line) {
  return !line.empty() &&
         (std::isdigit(static_cast<unsigned char>(line[0])) || (line[0] >= 'a' && line[0] <= 'f'));
}

std::string printf_string(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

bool is_gl_driver(std::string_view file) {
  static constexpr std::string_view kLibraries[] = {
      "libLLVM",     "_dri.so",  "libgallium",        "libEGL_mesa", "libGLX_mesa",
      "libglapi.so", "libz3.so", "libvk_swiftshader", "libGLESv2.so"};
  return std::any_of(std::begin(kLibraries), std::end(kLibraries),
                     [&](std::string_view name) { return file.find(name) != file.npos; });
}

// Resident kB of each file-backed mapping of `pid`, added to `resident`; the GL driver's too
// unless `with_gl_driver` is false.
void add_file_mappings(pid_t pid, bool with_gl_driver, std::map<std::string, long>& resident) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string path;
  for (std::string line; std::getline(in, line);) {
    if (starts_mapping(line)) {
      // The columns before the path hold no '/', so the first one starts it. A mapping such as
      // [heap] has none, leaves the path empty and has its Rss line skipped.
      const auto slash = line.find('/');
      path = slash == std::string::npos ? std::string() : line.substr(slash);
      if (!with_gl_driver && is_gl_driver(path)) path.clear();
    } else if (!path.empty() && line.starts_with("Rss:")) {
      std::istringstream fields(line.substr(4));
      long kb = 0;
      // A file is usually mapped in several pieces, and the map may be shared by calls for several
      // processes, so sizes add up: pieces of 100 and 40 kB give 140.
      if (fields >> kb) resident[path] += kb;
    }
  }
}

std::string largest_of(const std::map<std::string, long>& resident) {
  const auto largest = std::max_element(resident.begin(), resident.end(),
                                        [](auto& a, auto& b) { return a.second < b.second; });
  return largest == resident.end() ? std::string() : largest->first;
}

// The path of the file-backed mapping of which `pid` holds the most resident kB.
std::string largest_file_mapping(pid_t pid) {
  std::map<std::string, long> resident;
  add_file_mappings(pid, true, resident);
  return largest_of(resident);
}

// Processes not in `tree` whose mappings name `path`.
int processes_mapping(const std::string& path, const std::vector<pid_t>& tree) {
  // An empty path would be found in every text and so count every process outside the tree.
  if (path.empty()) return 0;
  int count = 0;
  for (const auto& [pid, stat] : process_stats()) {
    if (std::find(tree.begin(), tree.end(), pid) != tree.end()) continue;
    if (read_text("/proc/" + std::to_string(pid) + "/maps").find(path) != std::string::npos)
      ++count;
  }
  return count;
}

}  // namespace

std::map<pid_t, pid_t> process_parents() {
  std::map<pid_t, pid_t> parents;
  for (const auto& [pid, stat] : process_stats()) parents[pid] = stat.parent;
  return parents;
}

// Walks down from the root, which is not itself in the result. With parents {2:1, 3:1, 4:3} and
// root 1 it gives 2, 3, 4. Visited processes are not remembered, so the links must hold no cycle.
std::vector<pid_t> descendants(pid_t root, const std::map<pid_t, pid_t>& parents) {
  std::vector<pid_t> found;
  std::vector<pid_t> pending = {root};
  while (!pending.empty()) {
    const pid_t at = pending.back();
    pending.pop_back();
    for (const auto& [pid, parent] : parents) {
      if (parent == at) {
        found.push_back(pid);
        pending.push_back(pid);
      }
    }
  }
  return found;
}

std::string executable_of(pid_t pid) {
  std::error_code error;
  std::string target =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return target;
}

std::optional<long> pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    // The colon matters: smaps_rollup also has keys such as Pss_Anon that begin with the same
    // letters.
    if (!line.starts_with("Pss:")) continue;
    std::istringstream fields(line.substr(4));
    long kb = 0;
    if (fields >> kb) return kb;
  }
  return std::nullopt;
}

long gl_driver_pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  long total = 0;
  bool counted = false;
  for (std::string line; std::getline(in, line);) {
    if (starts_mapping(line)) {
      // The driver names are matched against the file name alone, from the last '/'; a mapping
      // without a path gives an empty view, which matches none.
      const auto slash = line.rfind('/');
      counted = is_gl_driver(slash == std::string::npos ? std::string_view()
                                                        : std::string_view(line).substr(slash));
    } else if (counted && line.starts_with("Pss:")) {
      std::istringstream fields(line.substr(4));
      long kb = 0;
      if (fields >> kb) total += kb;
    }
  }
  return total;
}

std::optional<Snapshot> take_snapshot(pid_t root) {
  const auto own = pss_kb(root);
  if (!own) return std::nullopt;
  Snapshot snapshot;
  snapshot.total_kb = *own;
  snapshot.parts.push_back({name_of(root), 1, *own});
  snapshot.gl_driver_kb = gl_driver_pss_kb(root);
  std::vector<pid_t> tree = descendants(root, process_parents());
  for (pid_t pid : tree) {
    const auto kb = pss_kb(pid);
    if (!kb) continue;
    snapshot.gl_driver_kb += gl_driver_pss_kb(pid);
    const std::string name = name_of(pid);
    // The search skips the first entry, so the root keeps a part of its own even when its children
    // run the same executable.
    auto part = std::find_if(snapshot.parts.begin() + 1, snapshot.parts.end(),
                             [&](const Usage& usage) { return usage.name == name; });
    if (part == snapshot.parts.end()) {
      snapshot.parts.push_back({name, 0, 0});
      // push_back may move the vector's storage, so the iterator is taken afresh.
      part = snapshot.parts.end() - 1;
    }
    part->processes += 1;
    part->pss_kb += *kb;
    snapshot.total_kb += *kb;
  }
  // The root joins the list after the summing loop, which would otherwise count it twice, and
  // before the searches for sharers, which would otherwise take it for an outsider.
  tree.push_back(root);
  snapshot.main_file = largest_file_mapping(root);
  snapshot.outside_sharers = processes_mapping(snapshot.main_file, tree);
  std::map<std::string, long> resident;
  for (pid_t pid : tree) add_file_mappings(pid, false, resident);
  snapshot.engine_file = largest_of(resident);
  // When both files are the same, the first count is reused instead of scanning /proc again.
  snapshot.engine_sharers = snapshot.engine_file == snapshot.main_file
                                ? snapshot.outside_sharers
                                : processes_mapping(snapshot.engine_file, tree);
  return snapshot;
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

std::string describe(const Snapshot& snapshot) {
  std::string parts;
  for (const auto& part : snapshot.parts) {
    if (!parts.empty()) parts += ", ";
    parts += part.name;
    if (part.processes > 1) parts += " x" + std::to_string(part.processes);
    parts += printf_string(" %.1f", mb(part.pss_kb));
  }
  parts += printf_string("; GL driver libraries %.1f", mb(snapshot.gl_driver_kb));
  // For 261120 kB this prints "255.0 MB".
  std::string text = printf_string("%.1f MB", mb(snapshot.total_kb)) + " (" + parts + ")";
  const auto shared = [&](int sharers, const std::string& file) {
    text += " [reads low: " + std::to_string(sharers) + " processes outside it map " +
            std::filesystem::path(file).filename().string() + " too]";
  };
  if (snapshot.outside_sharers > 0) shared(snapshot.outside_sharers, snapshot.main_file);
  if (snapshot.engine_sharers > 0 && snapshot.engine_file != snapshot.main_file)
    shared(snapshot.engine_sharers, snapshot.engine_file);
  return text;
}

std::optional<Child> Child::start(const std::vector<std::string>& argv, int stdout_fd) {
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the spawn call. argv must hold at least the
  // program's name, as args[0] is what gets looked up in PATH.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child lead a new group whose ID is its own pid, which is what lets end()
  // signal the group as -m_pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so anything but zero is a failure.
  if (failed != 0) return std::nullopt;
  return Child(pid);
}

// The source gives up the pid, so its destructor does not end the program that now belongs to this
// object.
Child::Child(Child&& other) noexcept : m_pid(other.m_pid) { other.m_pid = -1; }

Child::~Child() { end(); }

void Child::end(std::chrono::milliseconds grace) {
  if (m_pid <= 0) return;
  const pid_t group = m_pid;
  ::kill(-group, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  bool reaped = false;
  while (true) {
    if (!reaped) {
      int status = 0;
      // WNOHANG makes waitpid return 0 while the program still runs. Once it is reaped the flag
      // stops further calls, as the pid is no longer ours to wait for.
      reaped = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
    }
    // Helpers can outlive the program that started them, so reaping the program is not enough to
    // leave the loop.
    if (reaped && !group_alive(group)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-group, SIGKILL);
      // SIGKILL cannot be caught or ignored, so this wait may block.
      if (!reaped) ::waitpid(m_pid, nullptr, 0);
      // Other members of the group are reaped by their own parent or by init; they get up to 100 x
      // 20 ms, about two seconds, to disappear.
      for (int i = 0; i < 100 && group_alive(group); ++i) std::this_thread::sleep_for(20ms);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // The system may reuse the pid, so it is forgotten; a later end(), including the destructor's,
  // then returns at once.
  m_pid = -1;
}

}  // namespace lumenwick::bench
