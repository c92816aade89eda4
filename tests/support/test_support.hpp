// Shared helpers of the test programs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace ferlo::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A fresh home folder for the life of a test: HOME names it and USERPROFILE is unset, so the
// presets file and every other per-user file land there, never in the real ~/.ferlo. The
// variables are restored afterwards.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::string& path() const { return dir_.path(); }
  std::string presets() const { return dir_.path() + "/.ferlo/presets.tsv"; }

 private:
  TempDir dir_;
  bool had_home_ = false, had_profile_ = false;
  std::string home_, profile_;
};

// The folder of the real sample files: the environment's FERLO_SHARED_DATA when it is set,
// else the folder the build was configured with (cmake -DFERLO_SHARED_DATA=..., by default
// ../shared/data beside the source folder).
std::string shared_data_folder();

// The sample files the tests read, by their paths in that folder (its SOURCES.md lists them).
const std::vector<std::string>& sample_file_names();

// Those of them that `folder` does not hold: every one when it is no folder.
std::vector<std::string> missing_sample_files(const std::string& folder);

// Whether that folder is there and holds every sample file: an empty folder, or one without
// the sample files, counts as missing.
bool shared_data_present();

// The one line a test that needs the sample files gives when they are not there.
std::string shared_data_missing_text();

// A file of the sample folder.
std::string data_path(const std::string& name);

// Where a test needs the real sample files: a CI run (where they are always there) fails
// without them, a local run skips with one line saying where it looked.
#define FERLO_REQUIRE_SHARED_DATA()                                                          \
  do {                                                                                       \
    if (!::ferlo::test::shared_data_present()) {                                             \
      if (std::getenv("CI") != nullptr) FAIL() << ::ferlo::test::shared_data_missing_text(); \
      GTEST_SKIP() << ::ferlo::test::shared_data_missing_text();                             \
    }                                                                                        \
  } while (0)

std::string sha256_hex(const uint8_t* data, size_t size);
inline std::string sha256_hex(const std::vector<uint8_t>& v) {
  return sha256_hex(v.data(), v.size());
}

std::vector<uint8_t> read_file_bytes(const std::string& path);
void write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs a shell command; returns its exit status and fills `out` with its standard output.
int run_command(const std::string& cmd, std::string* out = nullptr);

// Starts a program (args[0] is its path) with its standard output and error going nowhere;
// its process id, or -1.
int spawn_quiet(const std::vector<std::string>& args);

// A 64-bit mixing step (splitmix64): deterministic pseudo-random bytes for fixtures.
uint64_t mix64(uint64_t x);

// The raw point records of a file, read with PointReader (aborts on failure).
std::vector<uint8_t> read_all_records(const std::string& path);

// The heights (Z scaled and offset) of every point of a file, in record order (aborts on
// failure).
std::vector<double> read_all_heights(const std::string& path);

// The fixture generator program built beside the tests.
std::string fixture_tool();

}  // namespace ferlo::test
