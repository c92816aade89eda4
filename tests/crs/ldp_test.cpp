// Site LDP definitions: their PROJ strings and WKT, the scale-factor and name checks, and
// saving presets into presets.tsv (refusals, the append that never leaves a broken line, and
// a later process that resolves what was saved).
#include "crs/ldp.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

#include "base/text.hpp"
#include "crs/catalogue.hpp"
#include "support/crs_fixture.hpp"
#include "support/ldp_fixture.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

using test::TempHome;

LdpDefinition example(LdpProjection type = LdpProjection::TM) {
  return test::example_site_ldp(type);
}

std::string file_text(const std::string& path) {
  const std::vector<uint8_t> b = test::read_file_bytes(path);
  return {b.begin(), b.end()};
}

void write_text(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  test::write_file_bytes(path, {text.begin(), text.end()});
}

TEST(LdpTexts, ProjStringAndWktOfTheExample) {
  EXPECT_EQ(ldp_proj_string(example()),
            "+proj=tmerc +lat_0=13.7563 +lon_0=100.5018 +k=1.000012000 +x_0=500000 +y_0=0 "
            "+ellps=WGS84 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs");
  EXPECT_EQ(ldp_proj_string(example(LdpProjection::LCC)),
            "+proj=lcc +lat_1=13.7563 +lat_0=13.7563 +lon_0=100.5018 +k=1.000012000 +x_0=500000 "
            "+y_0=0 +ellps=WGS84 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs");
  EXPECT_EQ(
      ldp_wkt(example()),
      R"(PROJCS["Site A",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,)"
      R"(AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,)"
      R"(AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]]],)"
      R"(PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",13.7563],)"
      R"(PARAMETER["central_meridian",100.5018],PARAMETER["scale_factor",1.000012000],)"
      R"(PARAMETER["false_easting",500000],PARAMETER["false_northing",0],)"
      R"(UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting",EAST],AXIS["Northing",NORTH]])");
  EXPECT_NE(
      ldp_wkt(example(LdpProjection::LCC)).find("PROJECTION[\"Lambert_Conformal_Conic_1SP\"]"),
      std::string::npos);
}

TEST(LdpTexts, TrimmedNumbersScaleFactorsAndRadius) {
  const std::vector<std::pair<double, std::string>> trimmed = {
      {100.0, "100"},           {13.75, "13.75"}, {98.43333333, "98.43333333"},
      {-0.0000000000001, "-0"}, {0, "0"},         {101.43333333333334, "101.433333333333"},
      {-5.5, "-5.5"},           {1e-13, "0"},
  };
  for (const auto& [v, text] : trimmed) EXPECT_EQ(format_trimmed(v), text) << v;

  for (double ok : {0.99, 1.01, 1.0, 1.000012}) EXPECT_TRUE(check_k0(ok).ok()) << ok;
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, std::string>> bad = {
      {1.0101, "k0 1.0101 is not a scale factor"},
      {0.9899, "k0 0.9899 is not a scale factor"},
      {inf, "k0 inf is not a scale factor"},
      {std::nan(""), "k0 NaN is not a scale factor"},
  };
  for (const auto& [v, text] : bad) {
    const Status st = check_k0(v);
    ASSERT_FALSE(st.ok()) << v;
    EXPECT_EQ(st.error(), text);
  }
  EXPECT_NEAR(ldp_mean_radius(0), 6356752.314, 0.001);
  LdpDefinition d = example();
  d.lat_origin_dd = 0;
  d.k0 = 1 + 100 / ldp_mean_radius(0);
  EXPECT_NEAR(ldp_surface_height(d), 100, 1e-6);
}

TEST(LdpChecks, OriginsAndFalseOffsets) {
  EXPECT_TRUE(check_latitude(-90).ok() && check_latitude(90).ok());
  EXPECT_TRUE(check_longitude(-180).ok() && check_longitude(180).ok());
  EXPECT_EQ(check_latitude(95).error(), "95 is outside -90 .. 90 degrees");
  EXPECT_EQ(check_latitude(std::nan("")).error(), "NaN is outside -90 .. 90 degrees");
  EXPECT_EQ(check_longitude(200).error(), "200 is outside -180 .. 180 degrees");
  EXPECT_EQ(check_longitude(-1e300).error(), "-1e300 is outside -180 .. 180 degrees");
  EXPECT_TRUE(check_false_offset(-1e9).ok() && check_false_offset(10000000).ok());
  EXPECT_FALSE(check_false_offset(1.5e9).ok());
  EXPECT_FALSE(check_false_offset(std::numeric_limits<double>::infinity()).ok());
}

// The checks the command line and the design dialog share: a height that is no number gives
// no scale factor, and no definition with a number that is not finite passes, whatever it
// came from.
TEST(LdpChecks, HeightsAndDefinitionsWhoseNumbersAreNotFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const double h : {std::nan(""), inf, -inf}) {
    EXPECT_EQ(check_site_height(h).error(),
              format("height must be a finite number of metres, not {}", h));
    auto k0 = ldp_k0_for_height(h, 13);
    ASSERT_FALSE(k0.ok()) << h;
    EXPECT_EQ(k0.error(), check_site_height(h).error());
  }
  // A worked-out scale factor is held to the typed range: the edge is 1% of the Earth's radius,
  // some 63 km above or below the ellipsoid.
  for (const double lat : {0.0, 13.75, 89.0}) {
    const double edge = 0.01 * ldp_mean_radius(lat);
    for (const double h : {edge * 0.999, -edge * 0.999}) {
      auto k0 = ldp_k0_for_height(h, lat);
      ASSERT_TRUE(k0.ok()) << h << " " << k0.error();
      EXPECT_DOUBLE_EQ(*k0, 1 + h / ldp_mean_radius(lat));
    }
  }
  for (const double h : {64000.0, -64000.0, 1e9, -1e9, 1e300}) {
    auto k0 = ldp_k0_for_height(h, 0);
    ASSERT_FALSE(k0.ok()) << h;
    EXPECT_EQ(k0.error(), format("height {} m gives a scale factor of {}: no site on Earth is that "
                                 "high or that deep",
                                 number_text(h), number_text(1 + h / ldp_mean_radius(0))));
  }
  EXPECT_EQ(ldp_k0_for_height(-1e9, 0).error().rfind(
                "height -1000000000 m gives a scale factor of -156.313035", 0),
            0u);
  EXPECT_TRUE(check_ldp_numbers(example()).ok());

  struct Case {
    void (*spoil)(LdpDefinition&);
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](LdpDefinition& d) { d.k0 = std::nan(""); }, "k0 NaN is not a scale factor"},
      {[](LdpDefinition& d) { d.k0 = -std::numeric_limits<double>::infinity(); },
       "k0 -inf is not a scale factor"},
      {[](LdpDefinition& d) { d.lat_origin_dd = std::nan(""); },
       "latitude: NaN is outside -90 .. 90 degrees"},
      {[](LdpDefinition& d) { d.lon_origin_dd = std::numeric_limits<double>::infinity(); },
       "longitude: inf is outside -180 .. 180 degrees"},
      {[](LdpDefinition& d) { d.false_easting = std::nan(""); }, "false easting: NaN is not"},
      {[](LdpDefinition& d) { d.false_northing = -std::numeric_limits<double>::infinity(); },
       "false northing: -inf is not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    LdpDefinition d = example();
    c.spoil(d);
    const Status st = check_ldp_numbers(d);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind(c.error, 0), 0u) << st.error();
  }
}

TEST(LdpChecks, NamesAndFieldsThatCannotBeAPresetLine) {
  for (const std::string ok : {"Metro Station A", "สถานีกลาง", "Site-1 (north)", "a'b"}) {
    EXPECT_TRUE(check_ldp_name(ok).ok()) << ok;
  }
  const std::vector<std::string> bad = {
      "Site\tA",
      "Site\nA",
      "Site\rA",
      std::string("Site\0A", 6),
      "Site\x01",
      "Site\x7f",
      "Site\u0085A",
      "Site\xff",
      "Site \"A\"",
      "C:\\site",
      "",
      "   ",
  };
  for (const std::string& name : bad) {
    EXPECT_FALSE(check_ldp_name(name).ok()) << name;
  }
  EXPECT_EQ(check_ldp_name("Site \"A\"").error(),
            "the name Site \"A\" holds a double quote or a backslash (here a double quote), "
            "which the preset's WKT cannot carry; pick another name");
  // The refusal names the character to take out.
  const std::vector<std::pair<std::string, std::string>> named = {
      {"Site\nA", "(here a line feed)"},
      {"Site\rA", "(here a carriage return)"},
      {std::string("Site\0A", 6), "(here the control character U+0000)"},
      {"Site\x7f", "(here the control character U+007F)"},
      {"Site\u0085A", "(here the control character U+0085)"},
      {"C:\\site", "(here a backslash)"},
  };
  for (const auto& [name, here] : named) {
    const Status status = check_ldp_name(name);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find(here), std::string::npos) << status.error();
  }
  EXPECT_EQ(check_preset_field("the note", "a\tb").error(),
            "the note holds a tab, a line break or another control character (here a tab), "
            "which would break its line in presets.tsv: a\tb");
}

TEST(LdpPreset, AppendsOneLineAndRefusesTakenCodesInAnyCase) {
  TempHome home;
  const LdpDefinition d = example();
  auto saved = save_ldp_preset("my:site", "site", "site LDP, surface +76.5 m", ldp_proj_string(d),
                               ldp_wkt(d));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, home.presets());
  const std::string line =
      "my:site\tsite\tsite LDP, surface +76.5 m\t" + ldp_proj_string(d) + "\t" + ldp_wkt(d) + "\n";
  EXPECT_EQ(file_text(home.presets()), line);

  // Saved earlier in this same process: still refused, in another case, file unchanged.
  auto again = save_ldp_preset("MY:SITE", "SITE", "n", "p", "w");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(),
            "MY:SITE already exists. Pick another name, or edit " + home.presets() + " by hand.");
  EXPECT_EQ(file_text(home.presets()), line);
  // A catalogue code.
  auto builtin = save_ldp_preset("epsg:32647", "x", "n", "p", "w");
  ASSERT_FALSE(builtin.ok());
  EXPECT_NE(builtin.error().find("epsg:32647 already exists."), std::string::npos);
  EXPECT_EQ(file_text(home.presets()), line);
}

// A live preset with the code being saved stands aside only when it is that very preset: the
// same PROJ string and the same WKT. One that differs in either is another definition under
// the code, and saving would make the code mean two things.
TEST(LdpPreset, ALiveTwinStandsOnlyWhenItHoldsTheSameProjStringAndWkt) {
  TempHome home;
  LdpDefinition d = example();
  d.name = "Live Twin";
  const std::string code = "my:Live Twin", proj = ldp_proj_string(d), wkt = ldp_wkt(d);
  add_live_preset(CrsEntry{code, d.name, "imported", proj, wkt, CrsSource::UserPreset});
  // The same numbers under the name in other letters: the PROJ string is the same, the WKT
  // (which carries the name) is not.
  LdpDefinition other_name = d;
  other_name.name = "live twin";
  ASSERT_EQ(ldp_proj_string(other_name), proj);
  ASSERT_NE(ldp_wkt(other_name), wkt);
  LdpDefinition other_origin = d;
  other_origin.false_easting += 1;
  struct Case {
    const char* what;
    std::string code, proj, wkt;
    LiveTwin twin;
  };
  const Case refused[] = {
      {"another WKT", "my:live twin", proj, ldp_wkt(other_name), LiveTwin::Stands},
      {"another PROJ string", code, ldp_proj_string(other_origin), wkt, LiveTwin::Stands},
      {"the same, but twins refuse", code, proj, wkt, LiveTwin::Refuses},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    auto r = save_ldp_preset(c.code, d.name, "n", c.proj, c.wkt, c.twin);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.code + " already exists. Pick another name, or edit " + home.presets() +
                             " by hand.");
    EXPECT_FALSE(std::filesystem::exists(home.presets()));
  }
  auto saved = save_ldp_preset(code, d.name, "n", proj, wkt, LiveTwin::Stands);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(file_text(home.presets()), code + "\t" + d.name + "\tn\t" + proj + "\t" + wkt + "\n");
}

// The save applies the size limit that every reader of presets.tsv applies: a file past it (a
// sparse one of 10 GiB) is refused by its name and size without being read, and a line that
// would take the file past it is not written, since no reader would ever find the preset. A
// line that brings the file to the limit exactly is saved.
TEST(LdpPreset, ASaveIsRefusedByTheSizeLimitOfThePresetsReaders) {
  TempHome home;
  const LdpDefinition d = example();
  const std::string proj = ldp_proj_string(d), wkt = ldp_wkt(d);
  const std::string line = "my:limit\tlimit\tn\t" + proj + "\t" + wkt + "\n";
  std::filesystem::create_directories(std::filesystem::path(home.presets()).parent_path());
  const std::string head = "my:old\told\tnote\t+proj=longlat +datum=WGS84\t\n";
  // A text of `size` bytes: a preset line, then lines of padding.
  const auto text_of = [&](uint64_t size) {
    std::string text = head;
    while (text.size() < size) {
      text += std::string(std::min<uint64_t>(size - text.size(), 100) - 1, '#') + "\n";
    }
    return text;
  };
  struct Case {
    const char* what;
    uint64_t size;  // presets.tsv before the save
    bool sparse;
    std::string want;  // empty: saved
  };
  const uint64_t huge = uint64_t{10} << 30;
  const uint64_t over = kMaxPresetsBytes - line.size() + 1;
  const std::vector<Case> cases = {
      {"a sparse file of 10 GiB", huge, true,
       format("{}: it is {} bytes, more than the {} that such a file ever holds, so it is not "
              "read and nothing is added to it",
              home.presets(), huge, kMaxPresetsBytes)},
      {"one byte past the limit", kMaxPresetsBytes + 1, false,
       format("{}: it is {} bytes, more than the {} that such a file ever holds, so it is not "
              "read and nothing is added to it",
              home.presets(), kMaxPresetsBytes + 1, kMaxPresetsBytes)},
      {"a line that takes it one byte past", over, false,
       format("{}: adding {} bytes would make it {} bytes, more than the {} that such a file "
              "ever holds (a larger one is not read), so nothing is added to it",
              home.presets(), line.size(), kMaxPresetsBytes + 1, kMaxPresetsBytes)},
      {"a line that takes it to the limit", over - 1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(home.presets());
    if (c.sparse) {
      write_text(home.presets(), head);
      std::filesystem::resize_file(home.presets(), c.size);
    } else {
      write_text(home.presets(), text_of(c.size));
    }
    ASSERT_EQ(std::filesystem::file_size(home.presets()), c.size);
    auto r = save_ldp_preset("my:limit", "limit", "n", proj, wkt);
    if (c.want.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(std::filesystem::file_size(home.presets()), kMaxPresetsBytes);
      const std::string after = file_text(home.presets());
      EXPECT_EQ(after.substr(after.size() - line.size()), line);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
      EXPECT_EQ(std::filesystem::file_size(home.presets()), c.size);
      if (!c.sparse) {
        EXPECT_EQ(file_text(home.presets()), text_of(c.size));
      }
    }
  }
}

TEST(LdpPreset, RefusesFieldsThatWouldBreakTheFile) {
  TempHome home;
  const std::string before = "my:old\told\tnote\t+proj=longlat\t\n";
  write_text(home.presets(), before);
  const std::vector<std::array<std::string, 5>> bad = {
      {"my:a\tb", "a\tb", "n", "+proj=longlat", ""},
      {"my:a", "a", "line one\nline two", "+proj=longlat", ""},
      {"my:a", "a", "n\r", "+proj=longlat", ""},
      {"my:a", "a", "n", "+proj=longlat\n", ""},
      {"my:a", "a", "n", "+proj=longlat", "PROJCS[\x1b]"},
      {"my:\xc3", "\xc3", "n", "+proj=longlat", ""},  // cut UTF-8 would hide the whole file
  };
  for (const auto& f : bad) {
    SCOPED_TRACE(f[0] + " / " + f[2]);
    auto r = save_ldp_preset(f[0], f[1], f[2], f[3], f[4]);
    EXPECT_FALSE(r.ok());
  }
  EXPECT_EQ(file_text(home.presets()), before);
}

// presets.tsv as an editor saves it, a byte-order mark first: the code on its first line is
// taken in any case, a new preset is appended to the file as it is, mark and all, and a field
// holding a mark is refused, since the readers skip a line that holds one.
TEST(LdpPreset, AFileThatStartsWithAByteOrderMarkKeepsItAndItsFirstCode) {
  TempHome home;
  const std::string before = "\xEF\xBB\xBFmy:good1\tGood\t\t+proj=longlat +datum=WGS84\t\r\n";
  write_text(home.presets(), before);
  auto taken = save_ldp_preset("MY:GOOD1", "x", "n", "+proj=longlat +ellps=WGS84", "");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(),
            "MY:GOOD1 already exists. Pick another name, or edit " + home.presets() + " by hand.");
  auto marked = save_ldp_preset("my:b", "b\xEF\xBB\xBF", "n", "+proj=longlat +ellps=WGS84", "");
  ASSERT_FALSE(marked.ok());
  EXPECT_EQ(marked.error(),
            "the name holds a byte-order mark (U+FEFF), which would make its line in presets.tsv "
            "unreadable: b\xEF\xBB\xBF");
  EXPECT_EQ(file_text(home.presets()), before);
  ASSERT_TRUE(save_ldp_preset("my:new", "new", "n", "+proj=longlat +ellps=WGS84", "").ok());
  EXPECT_EQ(file_text(home.presets()), before + "my:new\tnew\tn\t+proj=longlat +ellps=WGS84\t\n");
  std::vector<std::string> codes;
  for (const CrsEntry& e : parse_preset_lines(file_text(home.presets()))) codes.push_back(e.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"my:good1", "my:new"}));
}

TEST(LdpPreset, WithoutAHomeThereIsNowhereToSave) {
  TempHome home;
  ::unsetenv("HOME");
  auto r = save_ldp_preset("my:a", "a", "n", "p", "w");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no home directory to save into");
}

TEST(LdpPreset, ALastLineWithoutItsLineFeedKeepsItsPreset) {
  TempHome home;
  write_text(home.presets(), "my:hand\thand\tedited\t+proj=longlat +datum=WGS84\t");
  ASSERT_TRUE(save_ldp_preset("my:new", "new", "n", "+proj=longlat +ellps=WGS84", "").ok());
  const std::vector<CrsEntry> entries = parse_preset_lines(file_text(home.presets()));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].code, "my:hand");
  EXPECT_EQ(entries[0].proj, "+proj=longlat +datum=WGS84");
  EXPECT_EQ(entries[1].code, "my:new");
}

// A write cut short by the file-size limit (the same failure as a full disk) must take back
// what it wrote: the file stays exactly as it was, not with half a line at its end.
TEST(LdpPreset, AWriteThatFailsPartWayLeavesTheFileAsItWas) {
  TempHome home;
  const std::string before = "my:old\told\tnote\t+proj=longlat +datum=WGS84\t\n";
  write_text(home.presets(), before);
  const LdpDefinition d = example();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = before.size() + 40;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = save_ldp_preset("my:new", "new", "note", ldp_proj_string(d), ldp_wkt(d));
    const bool named = !r.ok() && r.error().rfind(home.presets() + ": ", 0) == 0;
    ::_exit(named ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail with the presets path";
  EXPECT_EQ(file_text(home.presets()), before);
}

// The next run of the program finds the preset: resolve it in a process of its own, then
// check with PROJ's own cs2cs that the preset's projection puts the origin on the false
// easting and northing.
TEST(LdpPreset, AFreshProcessResolvesItAndCs2csPutsTheOriginOnTheFalseOrigin) {
  FERLO_REQUIRE_TOOL("cs2cs");
  TempHome home;
  for (const LdpProjection type : {LdpProjection::TM, LdpProjection::LCC}) {
    LdpDefinition d = example(type);
    d.name = type == LdpProjection::TM ? "Site TM" : "Site LCC";
    d.false_easting = 150000;
    d.false_northing = 50000;
    SCOPED_TRACE(d.name);
    const std::string code = "my:" + d.name;
    ASSERT_TRUE(save_ldp_preset(code, d.name, "n", ldp_proj_string(d), ldp_wkt(d)).ok());

    std::string out;
    const std::string cmd = std::string(FERLO_RESOLVE_PROBE) + " 'MY:" + d.name + "'";
    ASSERT_EQ(test::run_command(cmd, &out), 0) << cmd;
    std::istringstream lines(out);
    std::string label, proj, wkt;
    std::getline(lines, label);
    std::getline(lines, proj);
    std::getline(lines, wkt);
    EXPECT_EQ(label, code);
    std::string expected_proj = ldp_proj_string(d);
    expected_proj.erase(expected_proj.find(" +no_defs"));
    EXPECT_EQ(proj, expected_proj);
    EXPECT_EQ(wkt, ldp_wkt(d));

    const std::string project =
        ferlo::format("echo '{} {}' | cs2cs -f %.4f +proj=longlat +ellps=WGS84 +to {}",
                      d.lon_origin_dd, d.lat_origin_dd, proj);
    std::istringstream xy(test::command_output(project));
    double x = NAN, y = NAN;
    xy >> x >> y;
    EXPECT_NEAR(x, 150000, 0.001) << project;
    EXPECT_NEAR(y, 50000, 0.001) << project;
  }
}

}  // namespace
}  // namespace ferlo
