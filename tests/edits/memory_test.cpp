// A small or hostile edit list never makes the reader take more memory than a small multiple
// of the file's size, whatever its counts claim. The allocations of this test program are
// counted here.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "base/bytes.hpp"
#include "edits/edit_file.hpp"
#include "support/test_support.hpp"

namespace {

// A cloud of more points than any of these lists names: its size limit never comes into it.
constexpr uint64_t kAnyCloudPoints = uint64_t{1} << 40;

std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

void* counted_alloc(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }

namespace ferlo {
namespace {

struct Bytes {
  std::vector<uint8_t> b;
  template <class T>
  Bytes& put(T v) {
    ByteWriter(b).put<T>(v);
    return *this;
  }
  Bytes& header(uint32_t nodes) {
    for (char c : std::string("FERLOEDT")) b.push_back(static_cast<uint8_t>(c));
    return put<uint32_t>(1).put<uint64_t>(1).put<uint64_t>(2).put<uint32_t>(nodes);
  }
  Bytes& node(int32_t x, uint32_t runs) {
    return put<int32_t>(3).put<int32_t>(x).put<int32_t>(0).put<int32_t>(0).put<uint32_t>(runs);
  }
  Bytes& run(uint32_t first, uint32_t count, uint16_t cls, uint8_t deletion) {
    return put<uint32_t>(first).put<uint32_t>(count).put<uint16_t>(cls).put<uint8_t>(deletion);
  }
};

// The most the reader held at once beyond what was live before, for the file on disk.
size_t peak_of_load(const std::string& path, bool* ok) {
  const size_t base = g_live.load();
  g_peak.store(base);
  {
    auto r = load_edit_list(path, 1, 2, kAnyCloudPoints);
    *ok = r.ok();
  }
  return g_peak.load() - base;
}

TEST(EditListMemory, BoundedByTheFileSizeWhateverItClaims) {
  test::TempDir dir;
  const std::string path = dir.file("hostile.ferlo-edits");
  struct Case {
    const char* what;
    Bytes bytes;
    bool loads;
  };
  std::vector<Case> cases;
  cases.push_back({"four billion nodes claimed", Bytes{}.header(0xFFFFFFFF), false});
  cases.push_back({"four billion runs claimed", Bytes{}.header(1).node(0, 0xFFFFFFFF), false});
  {
    Bytes b;
    b.header(1).node(0, 1).run(0, 0xFFFFFFFF, 2, 2);  // every point of a node
    cases.push_back({"one run over four billion points", b, true});
  }
  {
    // Four billion empty nodes claimed, 200,000 present: each is dropped as it is read.
    Bytes b;
    b.header(200000);
    for (int i = 0; i < 200000; ++i) b.node(i, 0);
    cases.push_back({"many nodes without runs", b, true});
  }
  {
    // A wide run cut to pieces by single points with other edits: the most runs per byte.
    Bytes b;
    b.header(1).node(0, 100001).run(0, 0xFFFFFFFF, 2, 0);
    for (uint32_t i = 0; i < 100000; ++i) b.run(0xFFFFFFF0u - 7 * i, 1, 3, 2);
    cases.push_back({"a run cut into pieces", b, true});
  }
  {
    Bytes b;
    b.header(50000);
    for (int i = 0; i < 50000; ++i) b.node(i, 1).run(static_cast<uint32_t>(i), 1000000, 4, 1);
    cases.push_back({"many nodes of a wide run each", b, true});
  }
  for (const Case& c : cases) {
    test::write_file_bytes(path, c.bytes.b);
    bool ok = false;
    const size_t peak = peak_of_load(path, &ok);
    EXPECT_EQ(ok, c.loads) << c.what;
    // The file itself, then at most two runs of about 64 bytes per 11-byte run record.
    EXPECT_LE(peak, 16 * c.bytes.b.size() + 65536)
        << c.what << ": " << peak << " bytes for a " << c.bytes.b.size() << "-byte file";
  }
}

uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Under an address-space limit that leaves 512 MB: 0 when the load of the list is refused with
// the text.
int load_without_room(const std::string& path, const std::string& want) {
  const uint64_t room = mapped_bytes() + (uint64_t{512} << 20);
  const rlimit limit{room, room};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  auto r = load_edit_list(path, 1, 2, kAnyCloudPoints);
  return !r.ok() && r.error() == want ? 0 : 1;
}

// A list within its cloud's limit that the memory there is cannot hold (a valid header, then a
// sparse gigabyte) is refused with a text, not ended by an exception nobody catches.
TEST(EditListMemoryDeathTest, AListThatDoesNotFitInMemoryIsRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator ends the process itself when it runs out";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  const std::string path = dir.file("large.ferlo-edits");
  test::write_file_bytes(path, Bytes{}.header(0).b);
  const uint64_t size = uint64_t{1} << 30;
  std::filesystem::resize_file(path, size);
  const std::string want =
      path + " is " + std::to_string(size) + " bytes, more than fit in memory, so it is not read";
  EXPECT_EXIT(std::_Exit(load_without_room(path, want)), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ferlo
