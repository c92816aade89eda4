/*
 * Gives tests throwaway folders and a throwaway home, finds the sample data, hashes bytes, runs
 * programs and reads point files whole. The sample-data functions build on one another: the folder
 * is chosen from the environment or the build setting, checked name by name against one fixed
 * list, and the result becomes either a yes/no answer or the text of a skip or failure. TempHome
 * changes the environment of the whole process, so its effect reaches code that looks up HOME
 * while it lives. The point readers go through the library's own reader and abort on an error
 * instead of returning partial data.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "lasio/reader.hpp"

// Handed to posix_spawn below, so a spawned program inherits the current variables, including a
// HOME that TempHome has replaced.
extern char** environ;

namespace ferlo::test {

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place and creates the folder, so it needs a writable string;
  // the finished name is then what path_ keeps.
  std::string tmpl = (std::filesystem::temp_directory_path() / "ferlo-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}
TempDir::~TempDir() {
  // The overload that takes an error code does not report a failed removal by throwing, which from
  // a destructor would end the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// dir_ is built before this body runs, so its path is ready for HOME. The had_ flags record
// whether a variable existed, since an empty saved string alone could not tell an empty variable
// from an unset one.
TempHome::TempHome() {
  if (const char* h = std::getenv("HOME")) had_home_ = true, home_ = h;
  if (const char* p = std::getenv("USERPROFILE")) had_profile_ = true, profile_ = p;
  ::setenv("HOME", dir_.path().c_str(), 1);
  ::unsetenv("USERPROFILE");
}

TempHome::~TempHome() {
  if (had_home_) {
    ::setenv("HOME", home_.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  // No else branch is needed: the constructor already unset USERPROFILE, so a variable that was
  // absent before stays absent.
  if (had_profile_) ::setenv("USERPROFILE", profile_.c_str(), 1);
}

std::string shared_data_folder() {
  const char* env = std::getenv("FERLO_SHARED_DATA");
  // A variable that is set but empty counts as unset and falls back to the path compiled in
  // through the macro of the same name.
  return env != nullptr && *env != '\0' ? std::string(env) : std::string(FERLO_SHARED_DATA);
}

// Order matters here: missing_sample_files keeps it, so the message about missing data names the
// earliest absent entry. Entries may contain a subfolder, as they are simply joined to the folder
// path.
const std::vector<std::string>& sample_file_names() {
  static const std::vector<std::string> names = {
      "SOURCES.md",
      "1.0_0.las",
      "1.1_1.las",
      "1.2_2.las",
      "1815.las",
      "1815.laz",
      "1_4_w_evlr.las",
      "1_4_w_evlr.laz",
      "5points_14.las",
      "append-bug.laz",
      "autzen.copc.laz",
      "autzen_clip_native.copc.laz",
      "autzen_trim.las",
      "autzen_trim.laz",
      "ellipsoid-1.4.laz",
      "ellipsoid.copc.laz",
      "epsg_4326.las",
      "extrabytes-1.4.las",
      "extrabytes-1.4.laz",
      "extrabytes.las",
      "extrabytes.laz",
      "fullwave.laz",
      "no-points-1.3.las",
      "no-points-1.3.laz",
      "point-color.las",
      "point-color.las.laz",
      "point10.las",
      "point10.las.laz",
      "simple-laszip-compressor-version-1.2r0.laz",
      "simple.copc.laz",
      "simple.las",
      "simple.laz",
      "simple1_1.las",
      "simple1_3.las",
      "simple1_4.las",
      "simple_with_page.copc.laz",
      "test_utm16.las",
      "unregistered_extra_bytes.las",
      "vegetation_1_3.las",
      "derived/append-bug.pf8.las",
      "derived/append-bug.pf8.laszip.laz",
      "derived/append-bug.pf8.lazperf.laz",
      "derived/ellipsoid.copc-points.las",
      "derived/fullwave.pf10.las",
      "derived/simple.laszip.laz",
      "derived/simple.lazperf.laz",
      "derived/simple1_3.pf4.laszip.laz",
      "negative/1.2-no-points.las",
      "negative/1.2-with-color-clipped.las",
      "negative/bad_vlr_count.las",
      "negative/broken_compressor.laz",
      "negative/broken_version.laz",
  };
  return names;
}

std::vector<std::string> missing_sample_files(const std::string& folder) {
  std::vector<std::string> missing;
  for (const std::string& name : sample_file_names()) {
    std::error_code ec;
    // With the error code, a folder that does not exist makes each name count as missing instead
    // of throwing.
    if (!std::filesystem::is_regular_file(folder + "/" + name, ec)) missing.push_back(name);
  }
  return missing;
}

bool shared_data_present() { return missing_sample_files(shared_data_folder()).empty(); }

std::string shared_data_missing_text() {
  // Says where the tests looked, whether or not the user named the folder: the default is the
  // folder beside the source tree, and the samples are never in the repository itself.
  const char* env = std::getenv("FERLO_SHARED_DATA");
  // The same test as in shared_data_folder, so the message credits the variable exactly when the
  // folder came from it.
  const bool from_env = env != nullptr && *env != '\0';
  const std::string folder = shared_data_folder();
  const std::string where = std::filesystem::path(folder).lexically_normal().generic_string();
  std::error_code ec;
  std::string what = ", which is no folder";
  if (std::filesystem::is_directory(folder, ec)) {
    const std::vector<std::string> missing = missing_sample_files(folder);
    const size_t all = sample_file_names().size();
    // front() needs at least one missing name, so call this only after shared_data_present() has
    // returned false.
    what = missing.size() == all ? ", which holds none of them"
                                 : ", which lacks " + std::to_string(missing.size()) + " of the " +
                                       std::to_string(all) + " (" + missing.front() + " first)";
  }
  return "the real sample files are not there: they are not in this repository, and the tests "
         "looked for them in " +
         where + (from_env ? " (named by FERLO_SHARED_DATA)" : "") + what +
         "; set FERLO_SHARED_DATA (in the environment, or with cmake -DFERLO_SHARED_DATA=...) to "
         "the folder that holds them";
}

std::string data_path(const std::string& name) { return shared_data_folder() + "/" + name; }

namespace {
// SHA-256 after FIPS 180-4.
constexpr std::array<uint32_t, 64> K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Folds one 64-byte block into the running state h. Calls must follow the order of the message,
// because each starts from the state the previous one left.
void block(uint32_t h[8], const uint8_t* p) {
  uint32_t w[64];
  // Words are read big-endian byte by byte, so the digest does not depend on the byte order of the
  // machine.
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) |
           (uint32_t(p[4 * i + 2]) << 8) | uint32_t(p[4 * i + 3]);
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 =
        hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The shift runs from hh up to a, so each variable takes its neighbour's old value; e needs d
    // before d is overwritten.
    hh = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}
}  // namespace

std::string sha256_hex(const uint8_t* data, size_t size) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  size_t i = 0;
  for (; i + 64 <= size; i += 64) block(h, data + i);
  uint8_t tail[128] = {};
  const size_t rest = size - i;
  // An empty vector may give a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (rest) std::memcpy(tail, data + i, rest);
  tail[rest] = 0x80;
  // The padding needs one 0x80 byte and an eight-byte length after the remaining bytes. With 55
  // left, 55 + 9 = 64 fits one block; with 56 left, 65 does not, so a second block is hashed.
  const size_t tail_len = rest + 9 <= 64 ? 64 : 128;
  const uint64_t bits = uint64_t(size) * 8;
  // Writes the bit count big-endian into the last eight bytes: k = 0 puts the lowest byte at the
  // very end.
  for (int k = 0; k < 8; ++k) tail[tail_len - 1 - k] = uint8_t(bits >> (8 * k));
  block(h, tail);
  if (tail_len == 128) block(h, tail + 64);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint32_t v : h)
    for (int s = 28; s >= 0; s -= 4) out.push_back(hex[(v >> s) & 0xF]);
  return out;
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, the same as an empty file.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Standard error is not captured. The result is -1 when the shell cannot be started or did not
// exit normally, for example when a signal ended it.
int run_command(const std::string& cmd, std::string* out) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int st = ::pclose(p);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Returns without waiting, so the caller has to reap the process. args must hold at least the
// program's path, which is used as given, with no search of PATH.
int spawn_quiet(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // These pointers borrow from args, which outlives the spawn call; the null added after them
  // marks the end of the list.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

uint64_t mix64(uint64_t x) {
  // Adding the constant first keeps an input of 0 from mapping to 0. Each later step is
  // reversible, so different inputs give different outputs and a chain of calls can serve as a
  // generator.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::vector<uint8_t> read_all_records(const std::string& path) {
  auto r = open_point_file(path);
  if (!r) {
    std::fprintf(stderr, "reading the records of %s: %s\n", path.c_str(), r.error().c_str());
    std::abort();
  }
  std::vector<uint8_t> all;
  RawPointBatch b;
  for (;;) {
    Status st = r->read_batch(b, 1'000'000);
    if (!st) {
      std::fprintf(stderr, "reading the records of %s: %s\n", path.c_str(), st.error().c_str());
      std::abort();
    }
    // A batch of zero records is the end of the file, not an error.
    if (b.count == 0) break;
    // Only count * record_length bytes are taken, so the result holds whole records back to back,
    // which callers split by record length.
    all.insert(all.end(), b.bytes.begin(), b.bytes.begin() + b.count * b.record_length);
  }
  return all;
}

std::vector<double> read_all_heights(const std::string& path) {
  auto reader = open_point_file(path);
  if (!reader) {
    std::fprintf(stderr, "reading the heights of %s: %s\n", path.c_str(), reader.error().c_str());
    std::abort();
  }
  // This reader serves only for the header; read_all_records opens the file again for the points.
  const LasHeader h = reader->header();
  const std::vector<uint8_t> records = read_all_records(path);
  std::vector<double> z;
  for (size_t at = 0; at + h.record_length <= records.size(); at += h.record_length) {
    int32_t raw = 0;
    // Z is the third 32-bit integer of a LAS record, after X and Y, hence offset 8. memcpy is used
    // because records need not be aligned. A raw 250 with scale 0.01 and offset 100 gives 102.5.
    std::memcpy(&raw, records.data() + at + 8, sizeof raw);
    z.push_back(raw * h.transforms.z_scale + h.transforms.z_offset);
  }
  return z;
}

std::string fixture_tool() { return std::string(FERLO_BINARY_DIR) + "/tools/ferlo_fixture"; }

}  // namespace ferlo::test
