/*
 * Puts fake programs ahead of the real ones on PATH and reads back how they were called.
 * Installing one writes a behaviour file and a shell wrapper under the program's name, and the
 * wrapper runs the fake_program binary with that name and directory. The binary leaves its records
 * in the same directory, where they are parsed on request or polled for until enough have arrived.
 * PATH belongs to the whole process, so it is changed for the lifetime of one object and then put
 * back.
 */
#include "tests/support/fake_programs.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#ifndef LUMENWICK_FAKE_PROGRAM
#error "LUMENWICK_FAKE_PROGRAM must name the fake_program binary"
#endif

namespace lumenwick::test {

namespace {

// Single-quotes a word for sh; our paths never hold a quote, but be exact anyway.
std::string sh_quote(const std::string& word) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so the word is closed, given an escaped quote
  // and opened again: it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

FakePrograms::FakePrograms() {
  if (const char* path = std::getenv("PATH")) m_saved_path = path;
  // Without a previous PATH no colon is added, because an empty entry would mean the current
  // directory.
  const std::string path = m_dir.path().string() + (m_saved_path ? ":" + *m_saved_path : "");
  setenv("PATH", path.c_str(), 1);
}

FakePrograms::~FakePrograms() {
  if (m_saved_path) {
    setenv("PATH", m_saved_path->c_str(), 1);
  } else {
    unsetenv("PATH");
  }
}

void FakePrograms::install(const std::string& name, const Behaviour& behaviour) {
  const nlohmann::json settings = {{"stdout", behaviour.stdout_text},
                                   {"stderr", behaviour.stderr_text},
                                   {"exit_code", behaviour.exit_code},
                                   {"signal", behaviour.signal},
                                   {"sleep_ms", behaviour.sleep_ms},
                                   {"child_sleep_ms", behaviour.child_sleep_ms},
                                   {"follow", behaviour.browse == Browse::Follow}};
  std::ofstream(m_dir / (name + ".behaviour")) << settings.dump();

  const auto wrapper = m_dir / name;
  // exec replaces the shell, so the process the caller started is the fake itself, and its signals
  // and exit status arrive directly. The temporary stream closes the file at the end of the
  // statement, before anything can run it.
  std::ofstream(wrapper) << "#!/bin/sh\nexec " << sh_quote(LUMENWICK_FAKE_PROGRAM) << ' '
                         << sh_quote(name) << ' ' << sh_quote(m_dir.path().string()) << " \"$@\"\n";
  if (chmod(wrapper.c_str(), 0755) != 0)
    throw std::runtime_error("chmod failed: " + wrapper.string());
}

// Drops the real programs from the search, leaving only installed fakes. The destructor still
// restores the saved PATH.
void FakePrograms::isolate_path() { setenv("PATH", m_dir.path().c_str(), 1); }

std::vector<FakePrograms::Call> FakePrograms::calls(const std::string& name) const {
  std::vector<Call> out;
  std::ifstream in(m_dir / (name + ".calls"));
  // A program that was never called has no file, and the loop then gives an empty list.
  for (std::string line; std::getline(in, line);) {
    const auto j = nlohmann::json::parse(line);
    Call call;
    call.argv = j.at("argv").get<std::vector<std::string>>();
    call.cwd = j.at("cwd").get<std::string>();
    call.env = j.at("env").get<std::map<std::string, std::string>>();
    call.stdin_at_eof = j.at("stdin_at_eof").get<bool>();
    out.push_back(std::move(call));
  }
  return out;
}

std::vector<FakePrograms::Call> FakePrograms::wait_for_calls(
    const std::string& name, std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto found = calls(name);
    // Reading comes before the check of the clock, so even a limit of zero reads once. After the
    // deadline the result may hold fewer than asked, so the caller has to check its size.
    if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<FakePrograms::Page> FakePrograms::pages(const std::string& name) const {
  std::vector<Page> out;
  std::ifstream in(m_dir / (name + ".pages"));
  for (std::string line; std::getline(in, line);) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;  // a line still being written
    out.push_back(
        Page{j.value("url", ""), j.value("status", 0L), j.value("body", ""), j.value("error", "")});
  }
  return out;
}

std::vector<FakePrograms::Page> FakePrograms::wait_for_pages(
    const std::string& name, std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto found = pages(name);
    if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace lumenwick::test
