/*
 * Holds test results against node scripts under tests/oracle, run as shell commands whose printed
 * output is the answer. The functions that run a script first consult a readiness probe, started
 * once and remembered, and return an empty string if it failed. A test therefore calls
 * oracle_required first and leaves on false, since an empty answer means no result. The record
 * digest at the end needs no node.
 */
#include "support/oracle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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
      // A single-quoted word cannot hold a quote, so the word is closed, an escaped quote added
      // and the word reopened: a'b becomes 'a'\''b'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Only the script path is quoted here; args enters the command as it stands, so callers quote
// their own paths.
std::string run_script(const std::string& script, const std::string& args, int* status) {
  std::string out;
  const std::string cmd = "node " + shell_quote(oracle_dir() + "/" + script) + " " + args;
  *status = run_command(cmd, &out);
  return out;
}

// A script's one line of output when it is a SHA-256 in hex and the script succeeded.
std::string hash_line(std::string out, int status) {
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // 32 hash bytes print as 64 hex digits. Only the length is checked, not the digits.
  if (status != 0 || out.size() != 64) return {};
  return out;
}

// Why the oracle cannot be used; empty when it can. Asked once per test program: it starts node.
const std::string& oracle_problem() {
  static const std::string problem = [] {
    std::string out;
    const int status =
        run_command("node " + shell_quote(oracle_dir() + "/ready.mjs") + " 2>&1", &out);
    if (status == 0) return std::string();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // A silent failure still needs some text, because an empty problem means the oracle is usable.
    if (out.empty()) out = "node does not run";
    return out;
  }();
  return problem;
}

}  // namespace

bool oracle_available() { return oracle_problem().empty(); }

bool oracle_required() {
  if (oracle_available()) return true;
  const std::string why =
      "the node oracle cannot be used (" + oracle_problem() + "): run bash tests/oracle/install.sh";
  if (std::getenv("CI") != nullptr) {
    ADD_FAILURE() << why << "; CI is set, so its comparisons may not be left out";
  } else {
    // GTEST_SKIP returns from the function it is in: this lambda only.
    [&why] { GTEST_SKIP() << why << "; its comparisons are left out"; }();
  }
  // Neither a skip nor an added failure stops the calling test, so it must return by itself on
  // false.
  return false;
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
  // The exit status is dropped: the caller gets whatever the script printed, even after a failure.
  return run_script("copccheck.mjs", shell_quote(path), &status);
}

std::string record_multiset_digest(const uint8_t* records, size_t count, size_t record_length) {
  std::vector<std::string> hashes;
  hashes.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    hashes.push_back(sha256_hex(records + i * record_length, record_length));
  }
  // Sorting makes the digest independent of record order, while duplicates still count because
  // each keeps its own line.
  std::sort(hashes.begin(), hashes.end());
  std::string text;
  text.reserve(count * 65);
  for (const std::string& h : hashes) text += h + "\n";
  return sha256_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace ferlo::test
