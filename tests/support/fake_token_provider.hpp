/*
 * Gives tests a token provider whose answer can be swapped while other threads are asking for it.
 * The answer_ methods replace the stored result under the mutex, and get_valid_token() copies it
 * out under the same mutex, so a caller gets either the old answer or the new one.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "desktop/services/user_auth/token_provider.hpp"

namespace lumenwick::test {

// Answers every call with one scripted token or error, and counts the calls.
class FakeTokenProvider final : public desktop::TokenProvider {
 public:
  explicit FakeTokenProvider(std::string token = "tok") : m_answer(std::move(token)) {}

  util::Result<std::string> get_valid_token() override {
    ++m_calls;
    std::lock_guard lock(m_mutex);
    return m_answer;
  }

  void answer_token(std::string token) {
    std::lock_guard lock(m_mutex);
    m_answer = std::move(token);
  }
  // Wraps the text in an Error and hands it to the overload below, which takes the lock.
  void answer_error(std::string message) { answer_error(util::Error{std::move(message)}); }
  void answer_error(util::Error error) {
    std::lock_guard lock(m_mutex);
    m_answer = std::unexpected(std::move(error));
  }

  int calls() const { return m_calls; }

 private:
  std::mutex m_mutex;
  util::Result<std::string> m_answer;  // guarded by m_mutex
  // Atomic, so calls() can read it without taking the mutex.
  std::atomic<int> m_calls = 0;
};

}  // namespace lumenwick::test
