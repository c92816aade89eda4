// The fixture generator writes what it is asked for, reproducibly, through PointWriter.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "support/oracle.hpp"
#include "support/test_support.hpp"

namespace ferlo::test {
namespace {

// Runs the generator; returns its exit status.
int run_fixture(const std::string& args, std::string* out = nullptr) {
  // The tool's error stream is folded into its standard output, so a test can search a single
  // string for a refusal message. A null out means the caller wants the status alone.
  return run_command(fixture_tool() + " " + args + " 2>&1", out);
}

// A generator command line with the header it must lead to. The expected values are written out by
// hand, not parsed from args, so the tool's defaults are tested too: a case without --version
// still states its minor version.
struct FixtureCase {
  std::string args;
  uint8_t format;
  uint8_t minor;
  uint16_t extra_bytes;
  uint64_t points;
  std::set<uint16_t> crs_records;  // record ids of user "LASF_Projection"
  size_t evlrs;
};

// GoogleTest finds this by argument-dependent lookup and prints the command line when a case
// fails, in place of a dump of the struct's bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.args; }

// Returns the first match, or null if there is none. The pointer leads into h.vlrs, so it must not
// outlive the header or a change to that vector.
const Vlr* find_vlr(const LasHeader& h, const std::string& user, uint16_t id) {
  for (const Vlr& v : h.vlrs) {
    if (trimmed_user_id(v) == user && v.record_id == id) return &v;
  }
  return nullptr;
}

// The bytes the Extra Bytes descriptors account for (the size of each data type).
size_t described_extra_bytes(const Vlr& v) {
  // Indexed by the LAS data type code: unsigned and signed integers of 1, 2, 4 and 8 bytes, then
  // float and double. Entry 0 is a filler, as type 0 takes its size from the descriptor itself.
  static const size_t kSizes[] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
  size_t total = 0;
  // A descriptor is 192 bytes long. The bound leaves an incomplete one at the end uncounted, and
  // an empty payload gives 0.
  for (size_t at = 0; at + 192 <= v.data.size(); at += 192) {
    const uint8_t type = v.data[at + 2];
    // Type 0 stands for undocumented bytes, whose number is in the options byte at offset 3. A
    // type 0 descriptor with 5 there adds 5, and a type 9 descriptor (float) adds 4.
    total += type == 0 ? v.data[at + 3] : kSizes[type];
  }
  return total;
}

void check_header(const LasHeader& h, const FixtureCase& c) {
  EXPECT_EQ(h.point_format, c.format);
  EXPECT_EQ(h.version_major, 1);
  EXPECT_EQ(h.version_minor, c.minor);
  EXPECT_EQ(h.extra_bytes, c.extra_bytes);
  // For format 5 with 27 extra bytes this is 63 + 27 = 90.
  EXPECT_EQ(h.record_length, core_record_length(c.format) + c.extra_bytes);
  EXPECT_EQ(h.point_count, c.points);
  // Record 4 of LASF_Spec is the Extra Bytes record. It has to be absent when no extra bytes were
  // asked for, and otherwise its descriptors must add up to exactly the number requested.
  const Vlr* eb = find_vlr(h, "LASF_Spec", 4);
  if (c.extra_bytes == 0) {
    EXPECT_EQ(eb, nullptr);
  } else {
    // Stops before the dereference below. It leaves this helper alone: the calling test goes on to
    // check the records.
    ASSERT_NE(eb, nullptr);
    EXPECT_EQ(described_extra_bytes(*eb), c.extra_bytes);
  }
  // Comparing whole sets catches a surplus record as well as a missing one: a WKT file that also
  // carried GeoTIFF keys would fail.
  std::set<uint16_t> crs;
  for (const Vlr& v : h.vlrs) {
    if (trimmed_user_id(v) == "LASF_Projection") crs.insert(v.record_id);
  }
  EXPECT_EQ(crs, c.crs_records);
  EXPECT_EQ(h.evlrs.size(), c.evlrs);
}

// Every record: a true class in the user data, class 1 unless classified, consistent
// returns, non-decreasing GPS time, and the header's counts by return.
void check_records(PointReader& reader, bool classified) {
  const LasHeader& h = reader.header();
  const bool extended = is_extended_format(h.point_format);
  const PointRecordLayout layout = layout_for_format(h.point_format);
  // The truths of the default terrain. The car class 64 is not among them, because the
  // parameterised cases pass no --terrain.
  const std::set<uint8_t> truths = {2, 3, 4, 5, 6, 7, 18};
  std::set<uint8_t> seen;
  // Has the shape of the header's own array, so the two are compared whole and the slots of unused
  // return numbers must be zero in the header too.
  std::array<uint64_t, 15> by_return{};
  // Starts below zero so that a first GPS time of 0 passes.
  double last_time = -1;
  uint64_t total = 0;
  RawPointBatch batch;
  for (;;) {
    ASSERT_TRUE(reader.read_batch(batch, 4096).ok());
    // An empty batch marks the end of the file, so a cloud of 0 points leaves in the first round.
    if (batch.count == 0) break;
    for (size_t i = 0; i < batch.count; ++i) {
      const uint8_t* r = batch.record(i);
      const uint8_t truth = r[layout.user_data];
      ASSERT_TRUE(truths.count(truth)) << int(truth);
      seen.insert(truth);
      // Without --classified the class field holds 1 for all points, while the truth still stands
      // in the user data.
      ASSERT_EQ(record_class(r, extended), classified ? truth : 1);
      const unsigned ret = record_return_number(r, extended);
      // Byte 14 holds both numbers: 4 bits each in the extended formats, 3 bits each in the older
      // ones. Return 1 of 2 is therefore 0x21 in format 6 and 0x11 in format 1.
      const unsigned of = extended ? r[14] >> 4 : (r[14] >> 3) & 7;
      // The lower bound also guards the index ret - 1 in the next statement, and with at most 4
      // bits per number the index stays below 15.
      ASSERT_TRUE(ret >= 1 && ret <= of) << ret << " of " << of;
      ++by_return[ret - 1];
      // A negative offset means that the format has no GPS time.
      if (layout.gps_time >= 0) {
        double t;
        // Copied out because a record may start at any byte, so the double need not be aligned.
        std::memcpy(&t, r + layout.gps_time, 8);
        ASSERT_GE(t, last_time);
        last_time = t;
      }
    }
    total += batch.count;
  }
  EXPECT_EQ(total, h.point_count);
  EXPECT_EQ(by_return, h.counts_by_return);
  // An empty cloud has no ground to find, so the check is skipped for it.
  if (total > 0) {
    EXPECT_TRUE(seen.count(2)) << "no ground points";
  }
}

// The raw records of a point file, read through PointReader.
std::vector<uint8_t> records_of(const std::string& path) {
  auto reader = open_point_file(path);
  EXPECT_TRUE(reader.ok()) << reader.error();
  // ASSERT macros return void and cannot stand in a function with a result, so the failure is
  // recorded by EXPECT and the function then leaves with an empty vector.
  if (!reader.ok()) return {};
  std::vector<uint8_t> all;
  RawPointBatch batch;
  for (;;) {
    const Status st = reader->read_batch(batch, 50000);
    EXPECT_TRUE(st.ok()) << st.error();
    // After a failed read the records gathered so far are returned; the test has already been
    // marked as failed.
    if (!st.ok() || batch.count == 0) break;
    all.insert(all.end(), batch.bytes.begin(), batch.bytes.end());
  }
  return all;
}

class Fixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(Fixture, WritesTheRequestedFile) {
  const FixtureCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file(c.format >= 6 ? "cloud.las" : "small.las");
  std::string out;
  ASSERT_EQ(run_fixture("--out " + path + " " + c.args, &out), 0) << out;
  auto reader = open_point_file(path);
  ASSERT_TRUE(reader.ok()) << reader.error();
  check_header(reader->header(), c);
  // The expectation follows from the arguments themselves, so FixtureCase needs no field for it.
  check_records(*reader, c.args.find("--classified") != std::string::npos);
}

// 2112 is the record id of the OGC WKT; 34735 and 34737 are the GeoTIFF key directory and its
// ASCII parameters.
const std::set<uint16_t> kWkt = {2112};
const std::set<uint16_t> kGeoTiff = {34735, 34737};

// The cases also pin the defaults: no --format gives format 3, and the version follows the format
// (1.2 for 0 and 3, 1.3 for 5, 1.4 for 6 and up). Asking for --evlr lifts format 1 to 1.4, since
// extended records need that version.
INSTANTIATE_TEST_SUITE_P(
    FormatsAndVersions, Fixture,
    testing::Values(
        FixtureCase{"--points 20000 --format 0", 0, 2, 0, 20000, {}, 0},
        FixtureCase{"--points 20000 --crs geotiff --classified", 3, 2, 0, 20000, kGeoTiff, 0},
        FixtureCase{"--points 5000 --format 2 --version 1.4 --extra-bytes 3", 2, 4, 3, 5000, {}, 0},
        FixtureCase{"--points 5000 --format 5 --extra-bytes 27", 5, 3, 27, 5000, {}, 0},
        FixtureCase{"--points 20000 --format 6 --crs wkt --evlr --seed 9", 6, 4, 0, 20000, kWkt, 2},
        FixtureCase{
            "--points 5000 --format 8 --extra-bytes 600 --classified", 8, 4, 600, 5000, {}, 0},
        FixtureCase{"--points 3000 --format 10 --version 1.4 --crs geotiff", 10, 4, 0, 3000,
                    kGeoTiff, 0},
        FixtureCase{"--points 1 --format 1 --evlr", 1, 4, 0, 1, {}, 2},
        FixtureCase{"--points 0 --format 7", 7, 4, 0, 0, {}, 0}));

TEST(FixtureRuns, SameSeedSameBytesOtherSeedOtherBytes) {
  TempDir dir;
  // Extra bytes, WKT and extended records are all switched on, so the comparison covers them as
  // well as the points.
  const std::string common = " --points 30000 --format 7 --extra-bytes 9 --crs wkt --evlr";
  ASSERT_EQ(run_fixture("--out " + dir.file("a.las") + common + " --seed 5"), 0);
  ASSERT_EQ(run_fixture("--out " + dir.file("b.las") + common + " --seed 5"), 0);
  ASSERT_EQ(run_fixture("--out " + dir.file("c.las") + common + " --seed 6"), 0);
  const std::vector<uint8_t> a = read_file_bytes(dir.file("a.las"));
  // A format 7 record has 36 bytes, plus 9 extra: 45. The file must exceed 30000 of them because
  // of its header, which rules out agreement between two empty files.
  ASSERT_GT(a.size(), 30000u * 45);
  EXPECT_TRUE(a == read_file_bytes(dir.file("b.las")));
  EXPECT_FALSE(a == read_file_bytes(dir.file("c.las")));
}

// Status 2 is a request that makes no sense, status 1 a valid request that could not be carried
// out.
TEST(FixtureRuns, RefusesBadRequestsAndExistingOutputs) {
  TempDir dir;
  const std::string path = dir.file("x.las");
  std::string out;
  EXPECT_EQ(run_fixture("--out " + path + " --format 6 --version 1.2", &out), 2);
  EXPECT_NE(out.find("point format 6 needs LAS 1.4 or later"), std::string::npos) << out;
  EXPECT_EQ(run_fixture("--out " + path + " --format 3 --version 1.3 --evlr", &out), 2);
  EXPECT_EQ(run_fixture("--out " + path + " --format 11", &out), 2);
  EXPECT_EQ(run_fixture("--points 10", &out), 2);
  // None of the refusals above may have created the file; this has to be checked before the test
  // writes its own file there.
  EXPECT_FALSE(path_exists(path));
  write_file_bytes(path, {1, 2, 3});
  EXPECT_EQ(run_fixture("--out " + path + " --points 10", &out), 1);
  EXPECT_EQ(read_file_bytes(path), (std::vector<uint8_t>{1, 2, 3}));
}

// Flat, hilly and steep land carry cars (a true class of their own, 64) beside the other
// truths; a record with 5 class bits gets the car as unclassified.
TEST(FixtureRuns, TerrainKindsAddCarsWithTheirOwnTruth) {
  TempDir dir;
  std::string out;
  for (const std::string terrain : {"flat", "hilly", "steep"}) {
    for (const std::string format : {"1", "6"}) {
      SCOPED_TRACE(terrain + " format " + format);
      const std::string path = dir.file(terrain + format + ".las");
      ASSERT_EQ(run_fixture("--out " + path + " --points 200000 --seed 4 --classified --format " +
                                format + " --terrain " + terrain,
                            &out),
                0)
          << out;
      auto reader = open_point_file(path);
      ASSERT_TRUE(reader.ok()) << reader.error();
      const bool extended = format == "6";
      const PointRecordLayout layout = layout_for_format(reader->header().point_format);
      std::set<uint8_t> truths;
      RawPointBatch batch;
      for (;;) {
        ASSERT_TRUE(reader->read_batch(batch, 50000).ok());
        if (batch.count == 0) break;
        for (size_t i = 0; i < batch.count; ++i) {
          const uint8_t* r = batch.record(i);
          const uint8_t truth = r[layout.user_data];
          truths.insert(truth);
          // The conditional takes the whole && as its test: a car in format 1 must read 1, as 64
          // does not fit in 5 bits, while in format 6 it reads 64.
          ASSERT_EQ(record_class(r, extended), truth == 64 && !extended ? 1 : truth);
        }
      }
      // Exact equality, so the cloud must be large enough for the rarest truth to turn up.
      EXPECT_EQ(truths, (std::set<uint8_t>{2, 3, 4, 5, 6, 7, 18, 64}));
    }
  }
  // The rolling land is the default, and the kinds differ from it and from each other.
  ASSERT_EQ(run_fixture("--out " + dir.file("d.las") + " --points 20000"), 0);
  ASSERT_EQ(run_fixture("--out " + dir.file("r.las") + " --points 20000 --terrain rolling"), 0);
  ASSERT_EQ(run_fixture("--out " + dir.file("f.las") + " --points 20000 --terrain flat"), 0);
  // Neither command names a seed, so this also needs the default seed to be fixed.
  EXPECT_TRUE(read_file_bytes(dir.file("d.las")) == read_file_bytes(dir.file("r.las")));
  EXPECT_FALSE(read_file_bytes(dir.file("d.las")) == read_file_bytes(dir.file("f.las")));
  EXPECT_EQ(run_fixture("--out " + dir.file("x.las") + " --terrain alpine", &out), 2);
  EXPECT_NE(out.find("--terrain is rolling, flat, hilly or steep, not alpine"), std::string::npos)
      << out;
}

// The small shapes: one record per point on its surface, every class the field can hold in
// turn, every ninth point withheld, colours where the format has them.
TEST(FixtureRuns, ShapesLieOnTheirSurfacesWithEveryClass) {
  TempDir dir;
  std::string out;
  struct Case {
    std::string shape, format;
  };
  for (const Case& c :
       {Case{"plane", "1"}, Case{"cone", "7"}, Case{"box", "6"}, Case{"planes", "3"}}) {
    SCOPED_TRACE(c.shape + " format " + c.format);
    const std::string path = dir.file(c.shape + ".las");
    ASSERT_EQ(
        run_fixture("--out " + path + " --points 4100 --shape " + c.shape + " --format " + c.format,
                    &out),
        0)
        << out;
    auto reader = open_point_file(path);
    ASSERT_TRUE(reader.ok()) << reader.error();
    const LasHeader& h = reader->header();
    const bool extended = h.point_format >= 6;
    std::set<uint8_t> classes;
    uint64_t withheld = 0, seen = 0;
    double top = 0;
    RawPointBatch batch;
    // The batch limit of 10000 is above the 4100 points, so a single read takes the whole file and
    // no loop is needed.
    ASSERT_TRUE(reader->read_batch(batch, 10000).ok());
    ASSERT_EQ(batch.count, 4100u);
    for (size_t i = 0; i < batch.count; ++i) {
      const uint8_t* r = batch.record(i);
      classes.insert(record_class(r, extended));
      withheld += record_withheld(r, extended) ? 1 : 0;
      ++seen;
      const Xyz p = point_xyz(r, h.record_length, h.transforms);
      // The shapes stand on a square of 100 m whose corner is at 661000, 1521000; subtracting it
      // gives local coordinates.
      const double x = p.x - 661000, y = p.y - 1521000, z = p.z;
      ASSERT_TRUE(x >= 0 && x <= 100 && y >= 0 && y <= 100) << x << " " << y;
      top = std::max(top, z);
      if (c.shape == "plane") {
        ASSERT_EQ(z, 0);
      }
      if (c.shape == "cone") {
        const double d = std::hypot(x - 50, y - 50);
        // The cone has its axis at (50, 50), radius 25 and height 30, so at d = 10 the height is
        // 30 * (1 - 0.4) = 18. Rounding x and y by up to 0.005 moves d by 0.0071, which the slope
        // of 1.2 turns into 0.0085; with 0.005 for z itself that stays under 0.02.
        ASSERT_NEAR(z, d < 25 ? 30 * (1 - d / 25) : 0, 0.02);  // x, y and z on 1 cm steps
      }
      if (c.shape == "box") {
        // The box spans x 20 to 80, y 30 to 70 and z 0 to 20. A point passes if it lies in the
        // plane of any face, and z = 0 also admits the ground around the box. The tolerance of
        // 1e-9 absorbs the spacing of doubles near 1521000, about 2.3e-10.
        const bool on_face = std::abs(z) < 1e-9 || std::abs(z - 20) < 1e-9 ||
                             std::abs(x - 20) < 1e-9 || std::abs(x - 80) < 1e-9 ||
                             std::abs(y - 30) < 1e-9 || std::abs(y - 70) < 1e-9;
        ASSERT_TRUE(on_face) << x << " " << y << " " << z;
      }
      if (c.shape == "planes") {
        // Two upright planes: y = 20 where x is below 50, y = 60 from there on. The height is left
        // free.
        ASSERT_TRUE(std::abs(y - (x < 50 ? 20 : 60)) < 1e-9) << x << " " << y;
      }
    }
    EXPECT_EQ(classes.size(), extended ? 41u : 32u);
    // Together with the size this fixes the whole set: 41 different unsigned values with 40 as the
    // largest can only be 0 to 40, and likewise 32 values up to 31.
    EXPECT_EQ(*classes.rbegin(), extended ? 40 : 31);
    // Integer division: (4100 + 4) / 9 = 456, the count when the first withheld point has index 4
    // and the others follow at steps of 9.
    EXPECT_EQ(withheld, (seen + 4) / 9);
    if (c.shape == "cone") {
      // Needs a point within 25 / 30 = 0.83 m of the axis, which shows that the tip is covered and
      // not just the flanks.
      EXPECT_GT(top, 29);
    }
  }
  EXPECT_EQ(run_fixture("--out " + dir.file("x.las") + " --shape sphere", &out), 2);
  EXPECT_NE(out.find("--shape is plane, cone, box or planes, not sphere"), std::string::npos)
      << out;
}

// The LAZ output holds the very records of the LAS output, as our reader and, where it is
// installed, laz-perf decode them.
TEST(FixtureRuns, LazHoldsTheSameRecordsAsLas) {
  TempDir dir;
  // The text is appended after --format, so an entry may carry further options.
  for (const std::string fmt : {"3 --extra-bytes 5", "7"}) {
    SCOPED_TRACE(fmt);
    const std::string args = " --points 120000 --seed 3 --format " + fmt;
    std::string out;
    ASSERT_EQ(run_fixture("--out " + dir.file("p.las") + args, &out), 0) << out;
    ASSERT_EQ(run_fixture("--out " + dir.file("p.laz") + args, &out), 0) << out;
    const std::vector<uint8_t> las = records_of(dir.file("p.las"));
    // Two failed reads would both give empty vectors and compare equal; this keeps that from
    // passing.
    ASSERT_FALSE(las.empty());
    EXPECT_TRUE(las == records_of(dir.file("p.laz")));
    if (oracle_required()) {
      EXPECT_EQ(oracle_laz_hash(dir.file("p.laz")), sha256_hex(las));
    }
    // The next format uses the same names, and the generator refuses an output that already
    // exists.
    std::filesystem::remove(dir.file("p.las"));
    std::filesystem::remove(dir.file("p.laz"));
  }
}

}  // namespace
}  // namespace ferlo::test
