// The built-in catalogue, the province zone table, presets.tsv and the live presets.
#include "crs/catalogue.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "support/test_support.hpp"

namespace ferlo {
namespace {

std::vector<std::string> codes_of(const std::vector<const CrsEntry*>& entries) {
  std::vector<std::string> out;
  for (const CrsEntry* e : entries) out.push_back(e->code);
  return out;
}

// Runs the check in a child process with its own, not yet built catalogue: the catalogue
// reads presets.tsv once per process. The "threadsafe" style starts the test program anew
// (a plain fork would inherit a catalogue built earlier); its exit code says whether the
// check held.
#define IN_FRESH_PROCESS(...)                                                             \
  do {                                                                                    \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                       \
    EXPECT_EXIT({ std::exit((__VA_ARGS__) ? 0 : 1); }, ::testing::ExitedWithCode(0), ""); \
  } while (0)

void write_text(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ferlo::test::write_file_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(Catalogue, BuiltInEntriesInOrder) {
  ::unsetenv("USERPROFILE");
  ::unsetenv("HOME");
  IN_FRESH_PROCESS(crs_catalogue().size() == 219);
  IN_FRESH_PROCESS(!presets_path().has_value());
}

TEST(Catalogue, OrderSourcesAndTexts) {
  ::unsetenv("USERPROFILE");
  ::setenv("HOME", "/nonexistent-ferlo-home", 1);
  const auto& c = crs_catalogue();
  ASSERT_EQ(c.size(), 219u);
  const std::vector<std::string> first = {"EPSG:4326", "rtsd:latlon", "rtsd:47N",   "rtsd:48N",
                                          "EPSG:4240", "EPSG:24047",  "EPSG:24048", "lao:latlon",
                                          "lao:47N",   "lao:48N"};
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(c[i].code, first[i]);
  EXPECT_EQ(c[0].source, CrsSource::BuiltIn);
  EXPECT_EQ(c[1].source, CrsSource::Regional);
  EXPECT_EQ(c[4].source, CrsSource::BuiltIn);
  EXPECT_EQ(c[9].source, CrsSource::Regional);
  EXPECT_EQ(c[10].code, "EPSG:32601");
  EXPECT_EQ(c[69].code, "EPSG:32660");
  EXPECT_EQ(c[70].code, "EPSG:32701");
  EXPECT_EQ(c[129].code, "EPSG:32760");
  EXPECT_EQ(c[130].code, "ldp:Amnat Charoen");
  EXPECT_EQ(c[218].code, "ldp:Yasothon");
  for (size_t i = 10; i < 130; ++i) EXPECT_EQ(c[i].source, CrsSource::BuiltIn);
  for (size_t i = 130; i < 219; ++i) EXPECT_EQ(c[i].source, CrsSource::ProvinceZone);

  const CrsEntry& z47 = c[10 + 46];
  EXPECT_EQ(z47.code, "EPSG:32647");
  EXPECT_EQ(z47.name, "WGS 84 / UTM zone 47N");
  EXPECT_EQ(z47.note, "96E - 102E - central Thailand - the usual one");
  EXPECT_EQ(z47.proj, "+proj=utm +zone=47 +datum=WGS84 +units=m +no_defs");
  EXPECT_EQ(
      z47.wkt,
      R"(PROJCS["WGS 84 / UTM zone 47N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4326"]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",99],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting",EAST],AXIS["Northing",NORTH],AUTHORITY["EPSG","32647"]])");
  const CrsEntry& s1 = c[70];
  EXPECT_EQ(s1.name, "WGS 84 / UTM zone 1S");
  EXPECT_EQ(s1.note, "180W - 174W");
  EXPECT_EQ(s1.proj, "+proj=utm +zone=1 +south +datum=WGS84 +units=m +no_defs");
  EXPECT_NE(s1.wkt.find(R"(PARAMETER["central_meridian",-177])"), std::string::npos);
  EXPECT_NE(s1.wkt.find(R"(PARAMETER["false_northing",10000000])"), std::string::npos);
  EXPECT_NE(s1.wkt.find(R"(AUTHORITY["EPSG","32701"]])"), std::string::npos);
  EXPECT_EQ(c[10 + 29].note, "6W - 0");
  EXPECT_EQ(c[10 + 30].note, "0 - 6E");
  EXPECT_EQ(c[10 + 59].note, "174E - 180E");
  EXPECT_EQ(c[10 + 45].note, "90E - 96E - western Thailand");
  EXPECT_EQ(c[10 + 47].note, "102E - 108E - eastern Thailand");
  EXPECT_EQ(c[70 + 46].note, "96E - 102E");

  const CrsEntry& rayong = *find_crs_entry("ldp:Rayong");
  EXPECT_EQ(rayong.name, "TH-LDP Rayong");
  EXPECT_EQ(rayong.note, "LCC low-distortion zone");
  EXPECT_EQ(c[6].note, "EPSG/desktop-GIS default - differs from the Thai parameters by 188 m");
}

TEST(ProvinceZones, TableAndItsTexts) {
  const auto& z = province_ldp_zones();
  ASSERT_EQ(z.size(), 89u);
  size_t tm = 0;
  std::set<std::string> codes;
  for (const ProvinceZone& p : z) {
    tm += p.projection_type == "TM";
    codes.insert(p.zone_code);
    EXPECT_EQ(p.proj.find('\r'), std::string::npos) << p.province;
    EXPECT_EQ(p.zone_code.rfind("TH.", 0), 0u);
    EXPECT_EQ(p.wkt.rfind("PROJCS[\"TH-LDP " + p.province + "\",", 0), 0u) << p.wkt;
  }
  EXPECT_EQ(tm, 74u);
  EXPECT_EQ(codes.size(), 89u);
  for (size_t i = 1; i < z.size(); ++i) EXPECT_LT(z[i - 1].province, z[i].province);
  EXPECT_EQ(z[0].province, "Amnat Charoen");
  EXPECT_EQ(z[0].proj,
            "+proj=tmerc +lat_0=0.0 +lon_0=104.75000000 +k_0=1.000016 +x_0=50000 +y_0=-1610000 "
            "+ellps=WGS84 +units=m +no_defs +type=crs");
  EXPECT_EQ(
      z[0].wkt,
      R"(PROJCS["TH-LDP Amnat Charoen",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",104.75],PARAMETER["scale_factor",1.000016],PARAMETER["false_easting",50000],PARAMETER["false_northing",-1610000],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting",EAST],AXIS["Northing",NORTH]])");
  const ProvinceZone& bk = z[2];
  EXPECT_EQ(bk.zone_code, "TH.BK");
  EXPECT_EQ(bk.proj,
            "+proj=lcc +lat_1=18.15000000 +lat_0=18.15000000 +lon_0=103.71666667 +k_0=1.000022 "
            "+x_0=150000 +y_0=50000 +ellps=WGS84 +units=m +no_defs +type=crs");
  EXPECT_NE(
      bk.wkt.find(
          R"(PROJECTION["Lambert_Conformal_Conic_1SP"],PARAMETER["latitude_of_origin",18.15],PARAMETER["central_meridian",103.71666667],PARAMETER["scale_factor",1.000022])"),
      std::string::npos);
}

TEST(Catalogue, FindAndSearch) {
  ::unsetenv("USERPROFILE");
  ::unsetenv("HOME");
  ASSERT_NE(find_crs_entry("  epsg:32647\t"), nullptr);
  EXPECT_EQ(find_crs_entry("  epsg:32647\t")->code, "EPSG:32647");
  EXPECT_EQ(find_crs_entry("LDP:RAYONG")->code, "ldp:Rayong");
  EXPECT_EQ(find_crs_entry("ldp:rayon"), nullptr);
  EXPECT_EQ(find_crs_entry(""), nullptr);

  const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"utm 47", {"rtsd:47N", "EPSG:24047", "lao:47N", "EPSG:32647", "EPSG:32747"}},
      {"UTM   47", {"rtsd:47N", "EPSG:24047", "lao:47N", "EPSG:32647", "EPSG:32747"}},
      {"indian 19",
       {"rtsd:latlon", "rtsd:47N", "rtsd:48N", "EPSG:4240", "EPSG:24047", "EPSG:24048"}},
      {"chiang mai", {"ldp:Chiang Mai Central", "ldp:Chiang Mai North", "ldp:Chiang Mai South"}},
      {"xyzzy", {}},
  };
  for (const auto& [query, codes] : table) {
    SCOPED_TRACE(query);
    EXPECT_EQ(codes_of(search_crs_catalogue(query)), codes);
  }
  EXPECT_EQ(search_crs_catalogue("").size(), 219u);
  EXPECT_EQ(search_crs_catalogue(" \t\u3000 ").size(), 219u);
  // Words are lower-cased with the full Unicode mapping, and split at Unicode blanks.
  EXPECT_EQ(split_query_words("  ÄBC\u00A0Dé\u2003x "),
            (std::vector<std::string>{"äbc", "dé", "x"}));
  EXPECT_EQ(split_query_words(" \n "), std::vector<std::string>{});
  const CrsEntry e{"my:Ünï", "Site", "", "+proj=tmerc", "", CrsSource::UserPreset};
  EXPECT_TRUE(crs_entry_matches(split_query_words("ÜNÏ site"), e));
  EXPECT_TRUE(crs_entry_matches({}, e));
  EXPECT_FALSE(crs_entry_matches(split_query_words("site note"), e));
}

TEST(Presets, LineFormat) {
  const std::string text =
      "my:a\tA\tnote a\t+proj=tmerc +lon_0=99\tWKT A\r\n"
      "\n"
      "   \t  \r\n"
      "my:short\tonly\tfour\tfields\n"
      "  my:b \t B \t\t +proj=lcc \t  \tsixth is ignored\r\n"
      "my:c\tC\tc\t+proj=utm +zone=47\tWKT C";  // a last line without its LF
  auto p = parse_preset_lines(text);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].code, "my:a");
  EXPECT_EQ(p[0].wkt, "WKT A");
  EXPECT_EQ(p[1].code, "my:b");
  EXPECT_EQ(p[1].name, "B");
  EXPECT_EQ(p[1].note, "");
  EXPECT_EQ(p[1].proj, "+proj=lcc");
  EXPECT_EQ(p[1].wkt, "");
  EXPECT_EQ(p[2].wkt, "WKT C");
  for (const CrsEntry& e : p) EXPECT_EQ(e.source, CrsSource::UserPreset);
  EXPECT_EQ(parse_preset_line("a\tb\tc\td"), std::nullopt);
  EXPECT_EQ(parse_preset_line(""), std::nullopt);
  EXPECT_EQ(parse_preset_line("\r"), std::nullopt);
  EXPECT_EQ(parse_preset_line("\t\t\t\t"), std::nullopt);  // only white space
  EXPECT_TRUE(parse_preset_line("a\t\t\t\t").has_value());
}

TEST(Presets, PathFromUserProfileThenHome) {
  ::setenv("USERPROFILE", "/users/win", 1);
  ::setenv("HOME", "/home/unix", 1);
  EXPECT_EQ(presets_path(), "/users/win/.ferlo/presets.tsv");
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(presets_path(), "/home/unix/.ferlo/presets.tsv");
  ::setenv("HOME", "/home/unix/", 1);
  EXPECT_EQ(presets_path(), "/home/unix/.ferlo/presets.tsv");
  ::setenv("USERPROFILE", "", 1);  // empty counts as unset
  EXPECT_EQ(presets_path(), "/home/unix/.ferlo/presets.tsv");
  ::unsetenv("HOME");
  EXPECT_EQ(presets_path(), std::nullopt);
}

TEST(Presets, ReadIntoTheCatalogueAfterTheBuiltIns) {
  ferlo::test::TempDir home;
  write_text(home.file(".ferlo/presets.tsv"),
             "EPSG:4326\tShadow\tnot the built-in\t+proj=longlat\t\r\n"
             "my:site\tMy site\tLDP\t+proj=tmerc +lon_0=100.5 +k=1.00001\tPROJCS[\"My site\"]\r\n"
             "broken line\n");
  ::unsetenv("USERPROFILE");
  ::setenv("HOME", home.path().c_str(), 1);
  IN_FRESH_PROCESS(crs_catalogue().size() == 221 && crs_catalogue()[219].code == "EPSG:4326" &&
                   crs_catalogue()[220].code == "my:site" &&
                   crs_catalogue()[220].source == CrsSource::UserPreset &&
                   find_crs_entry("epsg:4326") == &crs_catalogue()[0] &&
                   find_crs_entry("MY:SITE") == &crs_catalogue()[220] &&
                   codes_of(search_crs_catalogue("epsg:4326")) ==
                       std::vector<std::string>{"EPSG:4326", "EPSG:4326"});
  // USERPROFILE is looked at first.
  ferlo::test::TempDir other;
  write_text(other.file(".ferlo/presets.tsv"), "my:win\tW\t\t+proj=utm +zone=48\t\n");
  ::setenv("USERPROFILE", other.path().c_str(), 1);
  IN_FRESH_PROCESS(crs_catalogue().size() == 220 && crs_catalogue()[219].code == "my:win");
  // A line that is not UTF-8 is skipped alone (see ALineThatIsNotUtf8IsSkippedAndNamed).
  write_text(other.file(".ferlo/presets.tsv"), "my:bad\tB\xFF\t\t+proj=utm +zone=48\t\n");
  IN_FRESH_PROCESS(crs_catalogue().size() == 219 && presets_file_warnings().size() == 1);
  // A folder in place of the file: no presets, no message.
  std::filesystem::remove(other.file(".ferlo/presets.tsv"));
  std::filesystem::create_directories(other.file(".ferlo/presets.tsv"));
  IN_FRESH_PROCESS(crs_catalogue().size() == 219 && presets_file_warnings().empty());
}

// One damaged line hides only itself: the presets on the other lines stay usable, and the
// warning names the file and the lines.
TEST(Presets, ALineThatIsNotUtf8IsSkippedAndNamed) {
  ferlo::test::TempDir home;
  const std::string path = home.file(".ferlo/presets.tsv");
  ::unsetenv("USERPROFILE");
  ::setenv("HOME", home.path().c_str(), 1);
  const std::string a = "my:a\tA\t\t+proj=utm +zone=47\t\n",
                    b = "my:b\tB\t\t+proj=utm +zone=48\t\n";
  write_text(path, a + "my:bad\tR\xe9mi\t\t+proj=utm +zone=48\t\n" + b);
  const std::string one = path +
                          ": line 2 is not UTF-8 text and is skipped; the presets on its other "
                          "lines are in use";
  IN_FRESH_PROCESS(crs_catalogue().size() == 221 && crs_catalogue()[219].code == "my:a" &&
                   crs_catalogue()[220].code == "my:b" && find_crs_entry("my:bad") == nullptr &&
                   presets_file_warnings() == std::vector<std::string>{one});
  write_text(path, "\xff\n" + a + "\xc3\n" + b + "\xfe");
  const std::string three = path +
                            ": lines 1, 3 and 5 are not UTF-8 text and are skipped; the presets "
                            "on its other lines are in use";
  IN_FRESH_PROCESS(crs_catalogue().size() == 221 &&
                   presets_file_warnings() == std::vector<std::string>{three});
  // Many damaged lines: the first ten are named, and how many there are.
  std::string many = a;
  for (int i = 0; i < 40; ++i) many += "\xff\n";
  write_text(path, many + b);
  const std::string forty = path +
                            ": lines 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 ... (40 lines in all) are not "
                            "UTF-8 text and are skipped; the presets on its other lines are in "
                            "use";
  IN_FRESH_PROCESS(crs_catalogue().size() == 221 &&
                   presets_file_warnings() == std::vector<std::string>{forty});
  // A file that reads whole says nothing.
  write_text(path, a + b);
  IN_FRESH_PROCESS(crs_catalogue().size() == 221 && presets_file_warnings().empty());
}

// The catalogue's presets and warnings as a fresh process builds them, printed on standard
// error when they are not the ones expected, so that a failure shows what was read.
bool catalogue_reads(const std::vector<std::string>& codes,
                     const std::vector<std::string>& warnings) {
  std::vector<std::string> got;
  for (size_t i = 219; i < crs_catalogue().size(); ++i) got.push_back(crs_catalogue()[i].code);
  if (got == codes && presets_file_warnings() == warnings) return true;
  for (const std::string& c : got) std::fprintf(stderr, "code [%s]\n", c.c_str());
  for (const std::string& w : presets_file_warnings())
    std::fprintf(stderr, "warning [%s]\n", w.c_str());
  return false;
}

// Every line that sets no preset is named with why, each reason once with all its lines, and
// so is every line whose preset is read with something of it unused; a byte-order mark that
// starts the file (as editors save it) is the encoding's mark, not part of the first code. The
// file is left as it is.
TEST(Presets, EveryLineThatSetsNoPresetIsNamedWithWhy) {
  ferlo::test::TempDir home;
  const std::string path = home.file(".ferlo/presets.tsv");
  ::unsetenv("USERPROFILE");
  ::setenv("HOME", home.path().c_str(), 1);
  const std::string text =
      "\xEF\xBB\xBFmy:good1\tGood one\t\t+proj=utm +zone=47\t\r\n"  // 1: read, mark gone
      "my:short\tonly\tthree\n"                                     // 2: fewer fields
      "my:ctl\tBell\x07\t\t+proj=utm +zone=47\t\n"                  // 3: a control character
      "\t\tnameless\t+proj=utm +zone=47\t\n"                        // 4: no code
      "my:noname\t \tnote\t+proj=utm +zone=47\t\n"                  // 5: no name
      "MY:GOOD1\tAgain\t\t+proj=utm +zone=48\t\n"                   // 6: read, code repeated
      "my:shift\tShifted\t\tnote\t+proj=utm +zone=47\tPROJCS[]\n"   // 7: note where the PROJ is
      "my:tail\tTail\t\t+proj=utm +zone=47\t\tPROJCS[\"x\"]\n"      // 8: read, WKT past fifth
      "\n"                                                          // 9: blank, nothing to say
      "my:b\xEF\xBB\xBFom\tB\t\t+proj=utm +zone=47\t\n"             // 10: a mark inside
      "my:ctl2\tTwo\x01\t\t+proj=utm +zone=47\t\n"                  // 11: a control character
      "EPSG:4326\tShadow\t\t+proj=longlat\t\n"                      // 12: read, a built-in code
      "my:good2\tGood two\t\t+proj=utm +zone=48\t\n";               // 13: read
  write_text(path, text);
  const std::string tail = " and is skipped; the presets on its other lines are in use";
  const std::vector<std::string> warnings = {
      path + ": line 2 has fewer than 5 tab-separated fields" + tail,
      path +
          ": lines 3 and 11 hold a control character and are skipped; the presets on its "
          "other lines are in use",
      path + ": line 4 has no code in the first field" + tail,
      path + ": line 5 has no name in the second field" + tail,
      path +
          ": lines 6 and 12 give a code that the catalogue or an earlier line already has, so "
          "the code names that entry and not these lines' preset",
      path +
          ": line 7 has no PROJ string (a text beginning with +) in the fourth field, where a "
          "tab too many or too few moves the fields" +
          tail,
      path +
          ": line 8 has text after the fifth field, which is not read; a tab may be out of "
          "place",
      path + ": line 10 holds a byte-order mark past the start of the file" + tail,
  };
  IN_FRESH_PROCESS(
      catalogue_reads({"my:good1", "MY:GOOD1", "my:tail", "EPSG:4326", "my:good2"}, warnings) &&
      find_crs_entry("my:good1") == &crs_catalogue()[219] &&
      crs_catalogue()[219].name == "Good one" && find_crs_entry("my:ctl") == nullptr);
  EXPECT_EQ(ferlo::test::read_file_bytes(path), std::vector<uint8_t>(text.begin(), text.end()));
  // The savers' own reading of the file takes the same presets (the mark is no part of a code).
  std::vector<std::string> codes;
  for (const CrsEntry& e : parse_preset_lines(text)) codes.push_back(e.code);
  EXPECT_EQ(codes,
            (std::vector<std::string>{"my:good1", "MY:GOOD1", "my:tail", "EPSG:4326", "my:good2"}));
  // A file that is its mark alone, or a mark and good lines, says nothing.
  write_text(path, "\xEF\xBB\xBF");
  IN_FRESH_PROCESS(catalogue_reads({}, {}));
  write_text(path, "\xEF\xBB\xBFmy:a\tA\t\t+proj=utm +zone=47\t\r\nmy:b\tB\t\t+proj=utm\tW\t\r\n");
  IN_FRESH_PROCESS(catalogue_reads({"my:a", "my:b"}, {}));
}

// A sparse file of gigabytes is refused by its size before a byte is read, and named.
TEST(Presets, AFileLargerThanAnyRealOneIsRefusedByItsSize) {
  ferlo::test::TempDir home;
  const std::string path = home.file(".ferlo/presets.tsv");
  ::unsetenv("USERPROFILE");
  ::setenv("HOME", home.path().c_str(), 1);
  for (uint64_t size : {kMaxPresetsBytes + 1, uint64_t{10} << 30}) {
    write_text(path, "my:a\tA\t\t+proj=utm +zone=47\t\n");
    std::filesystem::resize_file(path, size);
    const std::string warning = path + ": it is " + std::to_string(size) +
                                " bytes, more than the " + std::to_string(kMaxPresetsBytes) +
                                " that such a file ever holds, so it is not read; none of its "
                                "presets are in use";
    IN_FRESH_PROCESS(crs_catalogue().size() == 219 &&
                     presets_file_warnings() == std::vector<std::string>{warning});
  }
  // At the limit it is read; its second line, the zeros the file was made up with, is named.
  std::filesystem::resize_file(path, kMaxPresetsBytes);
  const std::string zeros =
      path +
      ": line 2 holds a control character and is skipped; the presets on its other lines "
      "are in use";
  IN_FRESH_PROCESS(crs_catalogue().size() == 220 &&
                   presets_file_warnings() == std::vector<std::string>{zeros});
}

TEST(LivePresets, GrowWithoutMovingEntriesAndAreFoundAfterTheCatalogue) {
  ::unsetenv("USERPROFILE");
  ::unsetenv("HOME");
  EXPECT_TRUE(user_presets().empty());
  const CrsEntry& first =
      add_live_preset({"my:live", "Live", "", "+proj=tmerc", "", CrsSource::UserPreset});
  const CrsEntry* first_address = &first;
  // A live preset with a built-in code is listed but never found by its code.
  add_live_preset({"EPSG:32647", "Shadow", "", "+proj=tmerc", "", CrsSource::UserPreset});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        add_live_preset({"my:t" + std::to_string(t) + "_" + std::to_string(i), "T", "", "+proj=utm",
                         "", CrsSource::UserPreset});
        if (i % 50 == 0) (void)user_presets();
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto live = user_presets();
  ASSERT_EQ(live.size(), 4002u);
  EXPECT_EQ(live[0], first_address);
  EXPECT_EQ(first.code, "my:live");
  EXPECT_EQ(find_crs_entry(" MY:LIVE "), first_address);
  EXPECT_EQ(find_crs_entry("epsg:32647")->name, "WGS 84 / UTM zone 47N");
  EXPECT_EQ(find_crs_entry("my:t7_499")->code, "my:t7_499");
  EXPECT_EQ(codes_of(search_crs_catalogue("32647")),
            (std::vector<std::string>{"EPSG:32647", "EPSG:32647"}));
  EXPECT_EQ(search_crs_catalogue("").size(), 219u + 4002u);
  EXPECT_EQ(crs_catalogue().size(), 219u);
}

}  // namespace
}  // namespace ferlo
