#include "support/oracle.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace ferlo::test {
namespace {

std::string oracle_dir() { return std::string(FERLO_SOURCE_DIR) + "/tests/oracle"; }

// The text as one single-quoted shell word.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string run_script(const std::string& script, const std::string& args, int* status) {
  std::string out;
  const std::string cmd = "node " + shell_quote(oracle_dir() + "/" + script) + " " + args;
  *status = run_command(cmd, &out);
  return out;
}

// A script's one line of output when it is a SHA-256 in hex and the script succeeded.
std::string hash_line(std::string out, int status) {
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (status != 0 || out.size() != 64) return {};
  return out;
}

}  // namespace

bool oracle_available() {
  // Asked once per test program: it starts node.
  static const bool available = [] {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path modules = fs::path(oracle_dir()) / "node_modules";
    if (!fs::is_directory(modules / "laz-perf", ec) || !fs::is_directory(modules / "copc", ec)) {
      return false;
    }
    return run_command("node --version >/dev/null 2>&1") == 0;
  }();
  return available;
}

std::string oracle_laz_hash(const std::string& path) {
  if (!oracle_available()) return {};
  int status = 0;
  std::string out = run_script("lazhash.mjs", shell_quote(path), &status);
  return hash_line(std::move(out), status);
}

std::string oracle_chunk_hash(const std::string& chunk_file, int point_format, int record_length,
                              size_t count, bool via_copc) {
  if (!oracle_available()) return {};
  const std::string args = std::string(via_copc ? "--copc " : "") + std::to_string(point_format) +
                           " " + std::to_string(record_length) + " " + std::to_string(count) + " " +
                           shell_quote(chunk_file);
  int status = 0;
  std::string out = run_script("chunkhash.mjs", args, &status);
  return hash_line(std::move(out), status);
}

std::string oracle_copc_check(const std::string& path) {
  if (!oracle_available()) return {};
  int status = 0;
  return run_script("copccheck.mjs", shell_quote(path), &status);
}

std::string record_multiset_digest(const uint8_t* records, size_t count, size_t record_length) {
  std::vector<std::string> hashes;
  hashes.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    hashes.push_back(sha256_hex(records + i * record_length, record_length));
  }
  std::sort(hashes.begin(), hashes.end());
  std::string text;
  text.reserve(count * 65);
  for (const std::string& h : hashes) text += h + "\n";
  return sha256_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace ferlo::test
