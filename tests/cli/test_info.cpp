// The info, crs and zones subcommands, in process and on the real sample files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "base/bytes.hpp"
#include "base/report.hpp"
#include "cli_test_util.hpp"
#include "copc/hierarchy.hpp"
#include "support/crs_fixture.hpp"
#include "support/test_support.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo::cli::test {
namespace {

Outcome run(const std::vector<std::string>& args) { return run_ferlo(args); }

// Matches whole lines only. The newline put before the text lets its first line match like the
// others, while the last line matches only if it ends in a newline: "b" is not found in "a\nb" but
// is in "a\nb\n".
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Splits at newlines and drops them. A final newline adds no empty element, but blank lines inside
// are kept: "a\n\nb\n" gives "a", "" and "b", and an empty text gives nothing. Tests that index
// the result rely on the blank lines being counted.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t lf = text.find('\n', at);
    // Without a further newline, lf - at is a huge count, which substr cuts to the end of the
    // text.
    out.push_back(text.substr(at, lf - at));
    at = lf == std::string::npos ? text.size() : lf + 1;
  }
  return out;
}

// What each real file declares (the codes and names its provenance notes list; several
// files also carry a WKT under another user id): the CRS line, the EPSG line (empty: none),
// the records line and the heights line. 5points_14.las has an empty WKT record only.
struct Declared {
  // The default for heights serves the table entries that give only three values.
  std::string crs, epsg, records, heights = "not declared -- MSL or ellipsoidal is not stated";
};

// The table is built on the first call and shared after that. Its key is the bare file name, so
// files of the same name in different directories would be held to the same entry.
const std::map<std::string, Declared>& declared() {
  static const std::map<std::string, Declared> m = {
      {"1.0_0.las", {"NAD83 / UTM zone 15N", "26915", "WKT and GeoTIFF keys"}},
      {"1.1_1.las", {"NAD83 / UTM zone 15N", "26915", "WKT and GeoTIFF keys"}},
      {"1.2_2.las", {"NAD83 / UTM zone 15N", "26915", "WKT and GeoTIFF keys"}},
      {"epsg_4326.las", {"stated in the GeoTIFF keys, with no WKT", "", "GeoTIFF keys only"}},
      {"test_utm16.las", {"stated in the GeoTIFF keys, with no WKT", "26916", "GeoTIFF keys only"}},
      {"point10.las", {"NAD83 / UTM zone 10N", "26910", "WKT and GeoTIFF keys"}},
      {"point10.las.laz", {"NAD83 / UTM zone 10N", "26910", "WKT and GeoTIFF keys"}},
      // The heights of these files are declared in the vertical keys alone.
      {"1815.las",
       {"stated in the GeoTIFF keys, with no WKT", "6580", "GeoTIFF keys only",
        "declared as NAVD88 height"}},
      // No citation: the name is that of the system its code (5703) names.
      {"1815.laz",
       {"stated in the GeoTIFF keys, with no WKT", "6580", "GeoTIFF keys only",
        "declared as NAVD88 height"}},
      {"point-color.las", {"NAD83 / UTM zone 10N", "26910", "WKT and GeoTIFF keys"}},
      {"point-color.las.laz", {"NAD83 / UTM zone 10N", "26910", "WKT and GeoTIFF keys"}},
      {"autzen_trim.las",
       {"NAD_1983_HARN_Lambert_Conformal_Conic", "user-defined (none) - stated by parameters",
        "WKT and GeoTIFF keys"}},
      {"autzen_trim.laz",
       {"NAD_1983_HARN_Lambert_Conformal_Conic", "user-defined (none) - stated by parameters",
        "WKT and GeoTIFF keys"}},
      {"simple1_3.las",
       {"stated in the GeoTIFF keys, with no WKT", "", "GeoTIFF keys only",
        "declared as WGS 84 ellipsoidal height"}},
      {"1_4_w_evlr.las", {"NAD83(HARN) / New Mexico Central (ftUS)", "", "WKT only"}},
      {"1_4_w_evlr.laz", {"NAD83(HARN) / New Mexico Central (ftUS)", "", "WKT only"}},
      {"simple1_4.las", {"Geographic Coordinate System", "", "WKT and GeoTIFF keys"}},
      {"ellipsoid-1.4.laz", {"WGS 84 / Pseudo-Mercator", "", "WKT only"}},
      {"append-bug.laz", {"RGF93 / Lambert-93", "2154", "WKT and GeoTIFF keys"}},
      {"fullwave.laz", {"WGS 84 / UTM zone 23S", "", "WKT only"}},
      {"simple.copc.laz",
       {"NAD83 / Oregon LCC (m) + NAVD88 height (ftUS)", "", "WKT only",
        "declared as NAVD88 height (ftUS)"}},
      {"simple_with_page.copc.laz",
       {"NAD83 / Oregon LCC (m) + NAVD88 height (ftUS)", "", "WKT only",
        "declared as NAVD88 height (ftUS)"}},
      {"autzen_clip_native.copc.laz",
       {"NAD83 / Oregon LCC (m) + NAVD88 height (ftUS)", "", "WKT only",
        "declared as NAVD88 height (ftUS)"}},
      {"autzen.copc.laz",
       {"NAD83 / Oregon GIC Lambert (ft) + NAVD88 height (ftUS)", "", "WKT only",
        "declared as NAVD88 height (ftUS)"}},
      {"ellipsoid.copc.laz", {"WGS 84 / Pseudo-Mercator", "", "WKT only"}},
      // Made from the files above by reference tools.
      {"append-bug.pf8.las", {"RGF93 / Lambert-93", "2154", "WKT and GeoTIFF keys"}},
      {"append-bug.pf8.laszip.laz", {"RGF93 / Lambert-93", "2154", "WKT and GeoTIFF keys"}},
      {"append-bug.pf8.lazperf.laz", {"RGF93 / Lambert-93", "2154", "WKT and GeoTIFF keys"}},
      {"fullwave.pf10.las", {"WGS 84 / UTM zone 23S", "", "WKT only"}},
      {"ellipsoid.copc-points.las", {"WGS 84 / Pseudo-Mercator", "", "WKT only"}},
      {"simple1_3.pf4.laszip.laz",
       {"stated in the GeoTIFF keys, with no WKT", "", "GeoTIFF keys only",
        "declared as WGS 84 ellipsoidal height"}},
  };
  return m;
}

// Walks the whole sample tree and runs `info` on each LAS or LAZ file. A file takes one of three
// paths: under "negative" it must be refused, without a table entry it must report no CRS, and
// with an entry it must show exactly the declared lines.
TEST(CliInfo, EveryRealFileReportsWhatItDeclares) {
  FERLO_REQUIRE_SHARED_DATA();
  namespace fs = std::filesystem;
  const fs::path root = ferlo::test::data_path("");
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !(name.ends_with(".las") || name.ends_with(".laz"))) continue;
    // Only the immediate parent directory counts, so a file in a subdirectory of "negative" would
    // be treated as a good one.
    const bool negative = entry.path().parent_path().filename() == "negative";
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    // Counted before the branches below, so refused files and files without a CRS add to the total
    // too.
    ++files;
    const Outcome r = run({"info", path});
    if (negative) {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      // rfind with position 0 tries the start of the text only, which makes it a prefix test. The
      // reason after the path is left open because it differs from file to file.
      EXPECT_EQ(r.err.rfind("error: " + path + ": ", 0), 0u) << r.err;
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = lines_of(r.out);
    // Ends the test before the fixed indexes below could read past the end of a short report.
    ASSERT_GT(lines.size(), 12u);
    EXPECT_EQ(lines[0], path);
    EXPECT_EQ(lines[1].rfind("  file            LAS 1.", 0), 0u);
    EXPECT_EQ(lines[2].rfind("  points          ", 0), 0u);
    // Both dots matter: simple.copc.laz must have an index, while ellipsoid.copc-points.las, an
    // ordinary LAS file, must not. The next check compares both ways, so an index reported for a
    // plain file fails as well.
    const bool copc = name.find(".copc.") != std::string::npos;
    EXPECT_EQ(r.out.find("  COPC index      yes - ") != std::string::npos, copc);
    auto it = declared().find(name);
    // A new sample file that does declare a CRS needs an entry in the table, or it ends up here
    // and fails.
    if (it == declared().end()) {
      // The files that state no CRS at all.
      EXPECT_TRUE(has_line(r.out, "  CRS             NONE DECLARED")) << r.out;
      EXPECT_TRUE(
          has_line(r.out, "  heights         not declared -- MSL or ellipsoidal is not stated"));
      continue;
    }
    const Declared& d = it->second;
    EXPECT_TRUE(has_line(r.out, "  CRS             " + d.crs)) << r.out;
    // The label must be present exactly when a code is expected, so a code reported for a file
    // that has none is caught too.
    EXPECT_EQ(r.out.find("  EPSG code       ") != std::string::npos, !d.epsg.empty()) << r.out;
    if (!d.epsg.empty()) {
      EXPECT_TRUE(has_line(r.out, "  EPSG code       " + d.epsg)) << r.out;
    }
    EXPECT_TRUE(has_line(r.out, "  records         " + d.records)) << r.out;
    EXPECT_TRUE(has_line(r.out, "  heights         " + d.heights)) << r.out;
  }
  // Without this floor an empty or partly copied sample tree would pass, since the loop would have
  // little or nothing to check.
  EXPECT_GE(files, 45u);
}

TEST(CliInfo, WholeReportOfAFileWithoutCrs) {
  FERLO_REQUIRE_SHARED_DATA();
  const std::string path = ferlo::test::data_path("simple.las");
  const Outcome r = run({"info", path});
  ASSERT_EQ(r.code, 0) << r.err;
  // The only test that pins the complete report, with its order, blank lines and padding. The
  // reach follows from the scale: a signed 32-bit coordinate spans 2147483648 steps, which at 0.01
  // m is 21474836 m, shown as 21475 km.
  EXPECT_EQ(r.out, path +
                       "\n"
                       "  file            LAS 1.2 uncompressed, 0.0 MB\n"
                       "  points          1065, format 3, RGB, GPS time\n"
                       "  extent          X 635619.850 .. 638982.550\n"
                       "                  Y 848899.700 .. 853535.430\n"
                       "                  Z 406.590 .. 586.380\n"
                       "  scale           0.01 0.01 0.01\n"
                       "  offset          0.000 0.000 0.000\n"
                       "  reach           21475 km in X, 21475 km in Y from that offset\n"
                       "  written by      TerraScan\n"
                       "  COPC index      none - every reader builds its own each time\n"
                       "\n"
                       "  CRS             NONE DECLARED\n"
                       "                  Nothing in this file says what its coordinates mean,\n"
                       "                  so whatever reads it next will assume something.\n"
                       "  heights         not declared -- MSL or ellipsoidal is not stated\n");
  // The option only appends to the plain report, and a file without a WKT record gets a note in
  // its place and not an error.
  const Outcome w = run({"info", path, "--wkt"});
  EXPECT_EQ(w.out, r.out + "\n(no WKT record in this file)\n");
}

// Writes small files with chosen CRS records, to cover combinations in which a key directory gives
// no code, or the WKT is empty, lies in an extended record or has no name.
TEST(CliInfo, RecordsWeWroteOurselves) {
  using ferlo::test::bytes_of;
  using ferlo::test::crs_vlr;
  ferlo::test::TempDir dir;
  // The records to write, and what the report must and must not show for them.
  struct Case {
    std::vector<Vlr> vlrs, evlrs;
    std::vector<std::string> expected;  // lines that must appear
    std::vector<std::string> absent;    // texts that must not
  };
  // A projected system named "Site grid" joined with an ellipsoidal height. The report is expected
  // to name both parts, as "Site grid + WGS 84 ellipsoidal height".
  const std::string compound = vertical_datum_wkt(R"(PROJCS["Site grid",GEOGCS["WGS 84"]])",
                                                  ferlo::VerticalDatum::Ellipsoidal, std::nullopt);
  // The first two key directories yield no code: one holds the value 0, the other points into
  // record 34736, which is written empty. In the third case the ordinary WKT record is 12 zero
  // bytes and the real text is in the extended one, so the report has to look past the empty
  // record. The fourth has a WKT without a quoted name. The position in this list names the file,
  // and c2.las is used again below.
  const std::vector<Case> cases = {
      {{crs_vlr(34735, ferlo::test::key_directory({{3072, 0, 1, 0}}))},
       {},
       {"  CRS             stated in the GeoTIFF keys, with no WKT",
        "  records         GeoTIFF keys only"},
       {"EPSG code", "--wkt prints"}},
      {{crs_vlr(34735, ferlo::test::key_directory({{3072, 34736, 1, 0}})), crs_vlr(34736, {})},
       {},
       {"  records         GeoTIFF keys only"},
       {"EPSG code"}},
      {{crs_vlr(2112, std::vector<uint8_t>(12, 0))},
       {crs_vlr(2112, bytes_of(compound))},
       {"  CRS             Site grid + WGS 84 ellipsoidal height", "  records         WKT only",
        "  heights         declared as WGS 84 ellipsoidal height",
        "  --wkt prints the whole record."},
       {}},
      {{crs_vlr(2112, bytes_of("LOCAL_CS[no name]"))},
       {},
       {"  CRS             stated in a WKT record that gives no name",
        "  records         WKT only"},
       {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string path = dir.file("c" + std::to_string(i) + ".las");
    LasHeader h = ferlo::test::header_with(cases[i].vlrs, cases[i].evlrs);
    h.point_format = 8;
    // A format 8 point takes 38 bytes, so the 2 beyond that must be reported as extra bytes.
    h.record_length = 38 + 2;
    // The date is a day of the year: January has 31 days, so day 32 of 2021 is 2021-02-01.
    h.creation_date = CreationDate{32, 2021};
    // The blanks at both ends must not reach the report, which is expected to show "rig 7".
    h.system_identifier = "  rig 7 ";
    ferlo::test::write_las(path, h);
    const Outcome r = run({"info", path});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has_line(r.out, "  points          3, format 8, RGB, GPS time")) << r.out;
    EXPECT_TRUE(has_line(r.out, "  extra bytes     2 per point")) << r.out;
    EXPECT_TRUE(has_line(r.out, "  system id       rig 7")) << r.out;
    EXPECT_TRUE(has_line(r.out, "  created         2021-02-01")) << r.out;
    // Expected entries must match a whole line, padding included, while absent ones are searched
    // for as fragments anywhere in the report.
    for (const std::string& line : cases[i].expected) EXPECT_TRUE(has_line(r.out, line)) << r.out;
    for (const std::string& text : cases[i].absent)
      EXPECT_EQ(r.out.find(text), std::string::npos) << r.out;
  }
  // --wkt prints the record itself.
  const Outcome w = run({"info", dir.file("c2.las"), "--wkt"});
  EXPECT_TRUE(has_line(w.out, compound)) << w.out;
  // The record must also be the last thing printed. The 2 stands for the newline before it and the
  // one after it.
  EXPECT_EQ(w.out.substr(w.out.size() - compound.size() - 2), "\n" + compound + "\n");
}

// Both failures must give code 1, print nothing on standard output and name the path in the error.
TEST(CliInfo, MissingAndBrokenFiles) {
  ferlo::test::TempDir dir;
  const std::string missing = dir.file("missing.laz");
  const Outcome r = run({"info", missing});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: " + missing + ": No such file or directory (os error 2)\n");
  const std::string junk = dir.file("junk.las");
  // This file exists and can be opened, so it is refused for its content. Only the start of the
  // message is fixed, unlike the system error above.
  ferlo::test::write_file_bytes(junk, std::vector<uint8_t>(300, 'x'));
  const Outcome j = run({"info", junk});
  EXPECT_EQ(j.code, 1);
  EXPECT_EQ(j.out, "");
  EXPECT_EQ(j.err.rfind("error: " + junk + ": ", 0), 0u) << j.err;
}

// A COPC file whose index does not read is reported damaged, with the reason every reader of
// it gives (apply-edits here), never as a file without an index; a file without the COPC mark
// still has none.
TEST(CliInfo, ADamagedCopcIndexIsNamedWithItsReason) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  const std::vector<uint8_t> good =
      ferlo::test::read_file_bytes(ferlo::test::data_path("simple.copc.laz"));
  // Parsed from the undamaged bytes, so the offsets used below, both to place the damage and to
  // build the messages, are those of the good file.
  const CopcInfo info = parse_copc_info(good.data() + kCopcInfoOffset);
  struct Case {
    const char* what;
    // Changes the bytes in place and must keep their number, because the messages below quote the
    // length of the good file.
    std::function<void(std::vector<uint8_t>&)> damage;
    // Appended directly to the path, so each reason brings its own separator: three begin with a
    // colon, the last with a blank.
    std::string reason;  // after the path
  };
  const std::string root_key = "Key { level: 0, x: 0, y: 0, z: 0 }";
  const std::string end = std::to_string(good.size());
  // The offsets follow the COPC layout. A hierarchy entry is a 16-byte key, the chunk offset at
  // 16, its byte size at 24 and the point count at 28. The info record holds five doubles before
  // the root page offset, hence 40. The record id of the first VLR is at 375 + 18 = 393, after the
  // 375-byte header, 2 reserved bytes and the 16-byte user id.
  const Case cases[] = {
      {"root chunk past the end",
       [&](std::vector<uint8_t>& b) {
         store_le<uint64_t>(b.data() + info.root_page_offset + 16, b.size() + 100);
       },
       ": the chunk of " + root_key + " (" +
           std::to_string(parse_entry(good.data() + info.root_page_offset).byte_size) +
           " bytes at offset " + std::to_string(good.size() + 100) +
           ") runs past the end of the file (" + end + " bytes)"},
      {"an entry of -2 points",
       [&](std::vector<uint8_t>& b) {
         store_le<int32_t>(b.data() + info.root_page_offset + 28, -2);
       },
       ": the hierarchy entry of " + root_key +
           " gives -2 points; a node holds 0 or more, and -1 marks a child page"},
      {"root page moved by a byte",
       [&](std::vector<uint8_t>& b) {
         // One byte is enough because the root page is the last thing in this sample: with its
         // size unchanged, it now ends one byte past the end of the file.
         store_le<uint64_t>(b.data() + kCopcInfoOffset + 40, info.root_page_offset + 1);
       },
       ": a hierarchy page of " + std::to_string(info.root_page_size) + " bytes at offset " +
           std::to_string(info.root_page_offset + 1) + " runs past the end of the file (" + end +
           " bytes)"},
      {"info record id 2", [](std::vector<uint8_t>& b) { store_le<uint16_t>(b.data() + 393, 2); },
       " declares COPC record id 2, not 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so the damage of one does not carry over to the next.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    const std::string path = dir.file(std::string(c.what) + ".copc.laz");
    ferlo::test::write_file_bytes(path, bytes);
    const Outcome r = run({"info", path});
    // A damaged index does not make `info` fail: the code stays 0 and the damage is one entry of
    // the report.
    ASSERT_EQ(r.code, 0) << r.err;
    // The reason stands on a continuation line of its own, and the blank line after it shows that
    // nothing else was added to the entry.
    EXPECT_NE(r.out.find("\n  COPC index      damaged - every reader refuses it:\n" +
                         std::string(kContinuation) + path + c.reason + "\n\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("none - every reader"), std::string::npos);
    // The same reason as apply-edits refuses the file with.
    const Outcome a = run({"apply-edits", path, dir.file("out.copc.laz"), "--edits", path});
    // The edits argument is the point file itself and no list of edits. The error must still be
    // about the index, so the index has to be refused first.
    EXPECT_EQ(a.err, "error: " + path + c.reason + "\n");
  }
  // Without the mark a file has no index at all: an ordinary LAZ or LAS file.
  for (const std::string name : {"simple.laz", "simple.las"}) {
    const Outcome r = run({"info", ferlo::test::data_path(name)});
    EXPECT_TRUE(has_line(r.out, "  COPC index      none - every reader builds its own each time"))
        << r.out;
  }
}

// Runs in process with HOME and USERPROFILE cleared before the first search, since presets from a
// user's own directory would change the counts expected here.
TEST(CliCrs, SearchesAndTheirListing) {
  ::unsetenv("USERPROFILE");
  ::unsetenv("HOME");
  const Outcome all = run({"crs"});
  ASSERT_EQ(all.code, 0);
  const auto lines = lines_of(all.out);
  // 219 entries, a blank line and the count line make 221, so the last two are at indexes 219 and
  // 220.
  ASSERT_EQ(lines.size(), 221u);
  EXPECT_EQ(lines[0], "EPSG:4326  \u2014  WGS 84 (geographic lat/lon)  (degrees, not metres)");
  EXPECT_EQ(lines[219], "");
  EXPECT_EQ(lines[220], "219 of 219 entries");

  const Outcome utm = run({"crs", "UTM", "47"});
  // Separate words and one quoted argument give the same result, and case does not matter.
  EXPECT_EQ(utm.out, run({"crs", "utm 47"}).out);
  // Every entry found contains both words, and "47" also matches zone 47S. The order is fixed too,
  // with the national parameters ahead of the EPSG default they differ from.
  EXPECT_EQ(
      utm.out,
      "rtsd:47N  \u2014  Indian 1975 / UTM zone 47N (Thailand RTSD)  (RTSD parameters - use "
      "these in Thailand)\n"
      "EPSG:24047  \u2014  Indian 1975 / UTM zone 47N (EPSG default)  (EPSG/desktop-GIS default "
      "- differs from the Thai parameters by 188 m)\n"
      "lao:47N  \u2014  Lao International 1997 / UTM zone 47N  (Lao parameters - use these in "
      "Laos)\n"
      "EPSG:32647  \u2014  WGS 84 / UTM zone 47N  (96E - 102E - central Thailand - the usual one)\n"
      "EPSG:32747  \u2014  WGS 84 / UTM zone 47S  (96E - 102E)\n"
      "\n"
      "5 of 219 entries\n");
  const Outcome proj = run({"crs", "rayong", "--proj"});
  // The option adds one indented PROJ line below the entry and leaves the entry's own line and the
  // count as they are.
  EXPECT_EQ(proj.out,
            "ldp:Rayong  \u2014  TH-LDP Rayong  (LCC low-distortion zone)\n"
            "    +proj=lcc +lat_1=12.85000000 +lat_0=12.85000000 +lon_0=101.43333333 +k_0=1.000002 "
            "+x_0=150000 +y_0=50000 +ellps=WGS84 +units=m +no_defs +type=crs\n"
            "\n"
            "1 of 219 entries\n");

  // No match is an error with code 1, not an empty list. The message repeats the words as typed,
  // and its long runs of blanks are part of the expected text.
  const Outcome none = run({"crs", "Nowhere", "LAND"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err,
            "error: nothing in the catalogue matches Nowhere LAND.\n             Run `ferlo crs` "
            "with no words to see all 219 entries, or pass a PROJ              string directly.\n");
}

TEST(CliCrs, APresetWithoutNotePrintsWithoutBrackets) {
  ferlo::test::TempDir home;
  std::filesystem::create_directories(home.file(".ferlo"));
  // The third field is the note, left empty here, so the output must end after the name. The line
  // ends in CR LF, and the CR must not show up either.
  const std::string tsv = "my:site\tMy site\t\t+proj=tmerc +lon_0=100\t\r\n";
  ferlo::test::write_file_bytes(home.file(".ferlo/presets.tsv"), {tsv.begin(), tsv.end()});
  ::unsetenv("USERPROFILE");
  ::setenv("HOME", home.path().c_str(), 1);
  // The catalogue reads presets.tsv once per process: ask the built program.
  std::string out;
  // HOME is set in the command itself, so the new process finds the presets file written above.
  const int rc = ferlo::test::run_command(
      "HOME=" + home.path() + " " + std::string(FERLO_BINARY_DIR) + "/src/main/ferlo crs my:",
      &out);
  EXPECT_EQ(rc, 0);
  // The total is 220: the 219 built-in entries and this preset.
  EXPECT_EQ(out, "my:site  \u2014  My site\n\n1 of 220 entries\n");
}

// A line of presets.tsv that is not UTF-8 hides only itself, and `ferlo crs` says which, on
// standard error; a file refused by its size is named the same way.
TEST(CliCrs, ADamagedPresetsLineIsSkippedAndNamed) {
  ferlo::test::TempDir home;
  std::filesystem::create_directories(home.file(".ferlo"));
  const std::string path = home.file(".ferlo/presets.tsv");
  // The byte E9 opens a three-byte UTF-8 sequence, but an "m" follows it, so the second line is
  // invalid. Good lines stand on both sides of it to show that reading goes on afterwards.
  const std::string tsv =
      "my:site\tMy site\t\t+proj=tmerc +lon_0=100\t\nmy:r\xe9mi\tR\t\t+proj=utm +zone=47\t\n"
      "my:other\tOther\tnote\t+proj=utm +zone=48\t\n";
  ferlo::test::write_file_bytes(path, {tsv.begin(), tsv.end()});
  // Standard error goes to a file of its own, so the list and the warning can each be compared
  // exactly.
  const std::string ferlo = "HOME=" + home.path() + " " + std::string(FERLO_BINARY_DIR) +
                            "/src/main/ferlo crs my: 2>" + home.file("err.txt");
  std::string out;
  EXPECT_EQ(ferlo::test::run_command(ferlo, &out), 0);
  // 219 built-in entries and the two readable presets make 221, so the skipped line is not
  // counted.
  EXPECT_EQ(out, "my:site  \u2014  My site\nmy:other  \u2014  Other  (note)\n\n2 of 221 entries\n");
  const auto err = ferlo::test::read_file_bytes(home.file("err.txt"));
  EXPECT_EQ(std::string(err.begin(), err.end()),
            "WARNING: " + path +
                ": line 2 is not UTF-8 text and is skipped; the presets on its other lines are in "
                "use\n");

  // 10 << 30 is 10737418240, the size the message quotes. It does not fit in 32 bits, hence the
  // uint64_t. On a file system with sparse files the growth takes up almost no disk space.
  std::filesystem::resize_file(path, uint64_t{10} << 30);
  // With the whole file refused, its good lines are gone as well. Nothing matches my: any more, so
  // the code turns to 1 and an error follows the warning.
  EXPECT_EQ(ferlo::test::run_command(ferlo, &out), 1);
  const auto big = ferlo::test::read_file_bytes(home.file("err.txt"));
  const std::string big_text(big.begin(), big.end());
  EXPECT_EQ(big_text.rfind("WARNING: " + path + ": it is 10737418240 bytes, more than the " +
                               "16000000 that such a file ever holds, so it is not read; none "
                               "of its presets are in use\nerror: nothing in the catalogue "
                               "matches my:.",
                           0),
            0u)
      << big_text;
}

// presets.tsv as an editor saves it, with a byte-order mark first and a line that sets no
// preset: the first code is read without the mark, so `reproject --to` finds it, and every
// command that reads the presets says once, on standard error, which line was skipped and why.
TEST(CliCrs, APresetsFileWithAByteOrderMarkAndABadLine) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir home;
  std::filesystem::create_directories(home.file(".ferlo"));
  const std::string path = home.file(".ferlo/presets.tsv");
  // The first line has all five fields, the note and the last one being empty. The second has only
  // three, because the note is left out and the PROJ text takes its place.
  const std::string tsv =
      "\xEF\xBB\xBFmy:good1\tGood one\t\t+proj=utm +zone=47 +datum=WGS84 +units=m\t\r\n"
      "my:short\tShort\t+proj=utm +zone=48\r\n";
  ferlo::test::write_file_bytes(path, {tsv.begin(), tsv.end()});
  const std::string ferlo =
      "HOME=" + home.path() + " " + std::string(FERLO_BINARY_DIR) + "/src/main/ferlo ";
  const std::string err_file = home.file("err.txt");
  // Reads the file anew on each call, because every command below overwrites it through its
  // redirection.
  const auto err = [&] {
    const auto bytes = ferlo::test::read_file_bytes(err_file);
    return std::string(bytes.begin(), bytes.end());
  };
  const std::string warning = "WARNING: " + path +
                              ": line 2 has fewer than 5 tab-separated fields and is skipped; the "
                              "presets on its other lines are in use\n";
  std::string out;
  EXPECT_EQ(ferlo::test::run_command(ferlo + "crs my: 2>" + err_file, &out), 0);
  EXPECT_EQ(out, "my:good1  \u2014  Good one\n\n1 of 220 entries\n");
  EXPECT_EQ(err(), warning);
  const std::string reprojected = home.file("out.las");
  // The preset serves as the target, so this succeeds only if the code was stored without the
  // three bytes of the mark.
  EXPECT_EQ(ferlo::test::run_command(ferlo + "reproject --from EPSG:32647 --to my:good1 " +
                                         ferlo::test::data_path("simple.las") + " " + reprojected +
                                         " 2>" + err_file,
                                     &out),
            0)
      << err();
  // Comparing the whole text shows that the warning came once in this run and that nothing else
  // was written to standard error.
  EXPECT_EQ(err(), warning);
  EXPECT_TRUE(std::filesystem::exists(reprojected));
  // The file is left as it is.
  EXPECT_EQ(ferlo::test::read_file_bytes(path), std::vector<uint8_t>(tsv.begin(), tsv.end()));
}

// Checks the full list by its size and a few lines, then filters by name, by code and by a word
// that matches nothing.
TEST(CliZones, ListingsAndFilters) {
  const Outcome all = run({"zones"});
  ASSERT_EQ(all.code, 0);
  const auto lines = lines_of(all.out);
  // 89 zones, a blank line and the count line.
  ASSERT_EQ(lines.size(), 91u);
  // The names' column is as wide as the longest, Phra Nakhon Si Ayutthaya's 24 characters.
  EXPECT_EQ(lines[0], "Amnat Charoen            TH.AC   TM");
  EXPECT_EQ(lines[34], "Nakhon Ratchasima North  TH.NR_N TM");
  EXPECT_EQ(lines[90], "89 zone(s)");
  // An empty filter counts as no filter, not as a search without a match.
  EXPECT_EQ(run({"zones", ""}).out, all.out);

  const Outcome rayong = run({"zones", "RAYONG", "--proj"});
  EXPECT_EQ(rayong.out, run({"zones", "rayong", "--proj"}).out);
  EXPECT_EQ(rayong.out,
            "Rayong                 TH.RY   LCC\n"
            "    +proj=lcc +lat_1=12.85000000 +lat_0=12.85000000 +lon_0=101.43333333 +k_0=1.000002 "
            "+x_0=150000 +y_0=50000 +ellps=WGS84 +units=m +no_defs +type=crs\n"
            "\n1 zone(s)\n");
  // The filter looks at the codes as well as the names, ignoring case: no name here contains
  // "th.cm". The name column is narrower than in the full list, with 18 + 5 = 23 characters before
  // the code of Chiang Mai Central, against 13 + 12 = 25 for Amnat Charoen.
  const Outcome code = run({"zones", "th.cm"});
  EXPECT_EQ(code.out,
            "Chiang Mai Central     TH.CM_C LCC\n"
            "Chiang Mai North       TH.CM_N TM\n"
            "Chiang Mai South       TH.CM_S TM\n"
            "\n3 zone(s)\n");
  const Outcome none = run({"zones", "Atlantis"});
  // As in `crs`, a filter without a match is an error that leaves standard output empty.
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(
      none.err,
      "error: no province matches Atlantis; run `ferlo zones` with no filter to list all 89.\n");
}

}  // namespace
}  // namespace ferlo::cli::test
