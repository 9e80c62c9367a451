#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/codec.hpp"
#include "core/util/process.hpp"

namespace lumenwick::test {

// A key pair and signatures from the real minisign program, kept in a folder of its own.
class MinisignSigner {
 public:
  explicit MinisignSigner(std::filesystem::path folder) : m_folder(std::move(folder)) {
    std::filesystem::create_directories(m_folder);
    m_ok = run({"-G", "-W", "-p", "key.pub", "-s", "key.sec"});
  }

  bool ok() const { return m_ok; }

  // Base64 of the public-key file, as the build setting holds it.
  std::string setting() const {
    const std::string file = read(m_folder / "key.pub");
    return util::base64_encode({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
  }

  // The signature file's text for `bytes` with the trusted comment "release"; `legacy` signs
  // the bytes themselves rather than their hash. Empty when minisign failed.
  std::string sign(std::string_view bytes, bool legacy = false) {
    std::ofstream(m_folder / "package", std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::vector<std::string> args = {"-S", "-s", "key.sec", "-m", "package", "-t", "release"};
    if (legacy) args.emplace_back("-l");
    return run(args) ? read(m_folder / "package.minisig") : "";
  }

 private:
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  bool run(const std::vector<std::string>& args) {
    auto ran = util::run_program("minisign", args, {.cwd = m_folder});
    if (!ran || ran->timed_out || !ran->status.success()) {
      ADD_FAILURE() << "minisign " << args[0] << " failed (is the minisign package installed?) "
                    << (ran ? ran->err : ran.error().text());
      return false;
    }
    return true;
  }

  std::filesystem::path m_folder;
  bool m_ok = false;
};

}  // namespace lumenwick::test
