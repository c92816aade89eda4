// Real files written by other software: every LAS file opens and its raw records hash as
// the catalogue of the sample folder says; the malformed files are refused clearly.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "lasio/reader.hpp"
#include "lasio/synth.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

// The catalogue lists this file too, but opening it is expected to fail, so the hash test skips it
// and the malformed-file test checks its error text.
constexpr const char* kOldLaz = "simple-laszip-compressor-version-1.2r0.laz";

// file name -> first 16 hex digits of the SHA-256 of its raw records, from SOURCES.md.
std::map<std::string, std::string> listed_hashes() {
  // The expected hashes come from the data folder itself, so a file added to the catalogue is
  // tested without a change here. If the catalogue can't be opened, the loop reads nothing and the
  // map stays empty, which the caller's size check reports.
  std::ifstream f(test::data_path("SOURCES.md"));
  std::map<std::string, std::string> out;
  std::string line;
  bool provenance = false;
  while (std::getline(f, line)) {
    // The flag is never cleared, so table rows under later headings count as well. Rows before
    // this heading are ignored, even when they begin the same way.
    if (line.rfind("## Provenance", 0) == 0) provenance = true;
    if (!provenance || line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '|')) cells.push_back(cell);
    // cells[0] is empty (before the first bar); name is cells[1], points hash cells[8].
    if (cells.size() < 9) continue;
    // Strips blanks and backquotes from both ends, so the cell " `1.1_1.las` " becomes 1.1_1.las
    // and can be used as a path below the data folder.
    auto trim = [](std::string s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '`')) s.erase(s.begin());
      while (!s.empty() && (s.back() == ' ' || s.back() == '`')) s.pop_back();
      return s;
    };
    std::string hash = trim(cells[8]);
    // The mark is searched as its three UTF-8 bytes. A hash written without it is kept whole, and
    // the comparison later uses as many digits as were listed.
    const size_t ell = hash.find("\xE2\x80\xA6");  // the ellipsis after the prefix
    if (ell != std::string::npos) hash.resize(ell);
    out[trim(cells[1])] = hash;
  }
  return out;
}

TEST(SharedData, EveryPointFileOpensAndHashesAsListed) {
  FERLO_REQUIRE_SHARED_DATA();
  const auto hashes = listed_hashes();
  // An empty or reformatted catalogue would otherwise leave the loop with nothing to check, and
  // the test would pass.
  ASSERT_GT(hashes.size(), 30u);
  int checked = 0;
  for (const auto& [name, prefix] : hashes) {
    if (name.rfind("negative/", 0) == 0) continue;
    if (name == kOldLaz) continue;
    SCOPED_TRACE(name);
    auto r = open_point_file(test::data_path(name));
    // This must stop the test, because the header is read through r just below.
    ASSERT_TRUE(r.ok()) << r.error();
    const std::vector<uint8_t> recs = test::read_all_records(test::data_path(name));
    EXPECT_EQ(recs.size(), r->header().point_count * r->header().record_length);
    EXPECT_EQ(test::sha256_hex(recs).substr(0, prefix.size()), prefix);
    ++checked;
  }
  // Counts the files really hashed, after the skips, so that rows dropping out of the parsed list
  // are noticed.
  EXPECT_GE(checked, 37);
}

TEST(SharedData, HeaderFactsOfKnownFiles) {
  FERLO_REQUIRE_SHARED_DATA();
  // The extra field is the number of record bytes beyond the point format's own: format 3 takes
  // 34, so 27 extra bytes mean records of 61. The file without points must still open, with a
  // count of 0.
  struct Case {
    const char* name;
    int minor, format, extra;
    uint64_t points;
    size_t evlrs;
  } cases[] = {
      {"1.0_0.las", 0, 0, 0, 1, 0},          {"1.1_1.las", 1, 1, 0, 1, 0},
      {"simple1_3.las", 3, 4, 0, 999, 1},    {"5points_14.las", 4, 6, 3, 5, 0},
      {"1_4_w_evlr.las", 4, 6, 0, 1000, 1},  {"simple1_4.las", 4, 7, 0, 22600, 1},
      {"extrabytes.las", 2, 3, 27, 1065, 0}, {"no-points-1.3.las", 3, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open_point_file(test::data_path(c.name));
    ASSERT_TRUE(r.ok()) << r.error();
    const LasHeader& h = r->header();
    EXPECT_EQ(h.version_minor, c.minor);
    EXPECT_EQ(h.point_format, c.format);
    EXPECT_EQ(h.extra_bytes, c.extra);
    EXPECT_EQ(h.point_count, c.points);
    EXPECT_EQ(h.evlrs.size(), c.evlrs);
  }
}

TEST(SharedData, MalformedLasFilesAreRefusedWithClearTexts) {
  FERLO_REQUIRE_SHARED_DATA();
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"negative/1.2-with-color-clipped.las",
       "the header declares 1065 points, but the file holds only 1064"},
      {"negative/1.2-no-points.las", "the header declares 1065 points, but the file holds only 0"},
      {"negative/bad_vlr_count.las", "runs past the start of the point data"},
      {"negative/broken_compressor.laz", "compressor 16"},
      {"negative/broken_version.laz", "version 6"},
      {kOldLaz, "re-compress it with a current LAZ tool"},
  };
  for (const Case& c : cases) {
    const std::string path = test::data_path(c.name);
    auto r = open_point_file(path);
    ASSERT_FALSE(r.ok()) << c.name;
    // The text has to begin with the path, so that a message seen alone still tells which file was
    // refused.
    EXPECT_EQ(r.error().rfind(path + ": ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(c.text), std::string::npos) << r.error();
  }
}

TEST(Open, DamagedHeadersAreRefusedBeforeAnyRecordIsRead) {
  test::TempDir dir;
  const std::string good = dir.file("good.las");
  test::write_synth(good, {.point_format = 1, .points = 10});
  const std::vector<uint8_t> bytes = test::read_file_bytes(good);
  struct Case {
    const char* what;
    // Byte offset in the LAS header where the patch goes; multi-byte fields are little-endian. At
    // 107, {0xFF, 0xFF, 0, 0} declares 65535 points in a file that holds 10. At 24 only the major
    // version changes, and the minor version 2 from the synthetic header stays, hence "2.2" in the
    // text.
    size_t at;
    std::vector<uint8_t> patch;
    const char* text;
  } cases[] = {
      {"signature", 0, {'X'}, "not a LAS file"},
      {"short record", 105, {10, 0}, "the point record length 10 is shorter than the 28 bytes"},
      {"format", 104, {11}, "point format 11 is not a LAS point format"},
      {"VLR count", 100, {5, 0, 0, 0}, "the header declares 5 VLRs"},
      {"point count", 107, {0xFF, 0xFF, 0, 0}, "the header declares 65535 points"},
      {"version", 24, {2}, "LAS version 2.2 is not supported"},
      {"point data offset", 96, {0xFF, 0xFF, 0xFF, 0}, "lies outside the file"},
  };
  for (const Case& c : cases) {
    // Each case patches a fresh copy of the good file, so a single field is wrong at a time and
    // the expected text can be tied to it.
    std::vector<uint8_t> b = bytes;
    std::copy(c.patch.begin(), c.patch.end(), b.begin() + static_cast<long>(c.at));
    const std::string p = dir.file(std::string(c.what) + ".las");
    test::write_file_bytes(p, b);
    auto r = open_point_file(p);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.error().find(c.text), std::string::npos) << c.what << ": " << r.error();
  }
  // A file cut inside its header.
  test::write_file_bytes(dir.file("cut.las"),
                         std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
  // The 100 bytes keep the signature and version but are fewer than the 227 of a LAS 1.2 header,
  // so the refusal must come from the length.
  auto cut = open_point_file(dir.file("cut.las"));
  ASSERT_FALSE(cut.ok());
  EXPECT_NE(cut.error().find("shorter than a LAS header"), std::string::npos);
}

}  // namespace
}  // namespace ferlo
