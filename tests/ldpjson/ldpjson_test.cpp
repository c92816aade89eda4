// The LDP JSON backup: the exact text written, the same text from another pretty-printer,
// reading back, and every way a file from elsewhere can be wrong.
#include "ldpjson/ldpjson.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/version.hpp"
#include "support/crs_fixture.hpp"
#include "support/ldp_fixture.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

using test::TempDir;

// The example site with the description a saved design carries.
LdpDefinition example() {
  // The fixture supplies the name, origin, scale and false offsets; tests that need another value
  // change their own copy, since each call builds a fresh one.
  LdpDefinition d = test::example_site_ldp();
  // This wording is repeated in kExampleText, so the two have to change together or the
  // byte-for-byte comparisons fail.
  d.description = "site LDP, surface +76.5 m";
  return d;
}

// The bytes go into the string one for one, with no decoding and no line-break handling, so a
// comparison also sees the UTF-8 degree signs and the final line break.
std::string file_text(const std::string& path) {
  const std::vector<uint8_t> b = test::read_file_bytes(path);
  return {b.begin(), b.end()};
}

// The length comes from the string itself, so a text need not be complete or valid JSON; some
// cases depend on that.
void write_text(const std::string& path, const std::string& text) {
  test::write_file_bytes(path, {text.begin(), text.end()});
}

// A backup with one definition whose members are given as JSON text.
std::string backup_with(const std::string& members) {
  // The members are pasted in as they stand, so the caller supplies the quotes and commas. That
  // lets a case hold a spelling such as 1e400 or a null exactly as a file would.
  return R"({"kind": "quorvant_my_ldp_backup", "definitions": [{)" + members + "}]}";
}

// Keys stand in sorted order at each level, which puts "definitions" before "kind" and
// "written_by". Each angle appears twice, as text and as decimal degrees: 13.7563 is 13° plus
// 0.7563 x 60 = 45.378 minutes, and 0.378 x 60 = 22.68 seconds. The version is spliced in from
// kVersionText so that a new version doesn't break the comparison.
const std::string kExampleText = std::string(R"({
  "definitions": [
    {
      "description": "site LDP, surface +76.5 m",
      "ellipsoid": "WGS84",
      "false_easting": 500000.0,
      "false_northing": 0.0,
      "k0": 1.000012,
      "lat_dms": "13°45'22.6800\"",
      "lat_origin_dd": 13.7563,
      "lon_dms": "100°30'06.4800\"",
      "lon_origin_dd": 100.5018,
      "name": "Site A",
      "projection_type": "TM"
    }
  ],
  "kind": "quorvant_my_ldp_backup",
  "written_by": "ferlo )") + std::string(kVersionText) +
                                 "\"\n}\n";

TEST(LdpBackupWrite, TheExampleByteForByte) {
  TempDir dir;
  const std::string path = dir.file("backup.json");
  ASSERT_TRUE(write_ldp_backup(path, example()).ok());
  EXPECT_EQ(file_text(path), kExampleText);
  // A file of that name is never replaced (a backup may hold many definitions), and nothing
  // is left beside it.
  LdpDefinition other = example();
  // The second definition has to differ from the first: writing the same one again would give the
  // same bytes, and an overwrite would go unnoticed in the comparison below.
  other.projection_type = LdpProjection::LCC;
  const Status again = write_ldp_backup(path, other);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "refusing to overwrite a file that already exists:\n  " + path);
  EXPECT_EQ(file_text(path), kExampleText);
  // Counting the folder's entries catches a temporary file left by either the successful write or
  // the refused one; the one entry is backup.json.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// JSON would hold a number that is not finite as null, which reads back as no number: such a
// definition is refused and no file is made.
TEST(LdpBackupWrite, NotFiniteNumbersAreRefusedAndAMissingFolderIsAnError) {
  TempDir dir;
  // The lambdas capture nothing, so they convert to this plain function pointer. The error is only
  // the start of the expected text, so it is checked as a prefix.
  struct Case {
    void (*spoil)(LdpDefinition&);
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](LdpDefinition& d) { d.k0 = std::nan(""); }, "k0 NaN is not a scale factor"},
      {[](LdpDefinition& d) { d.k0 = std::numeric_limits<double>::infinity(); },
       "k0 inf is not a scale factor"},
      {[](LdpDefinition& d) { d.false_northing = std::nan(""); }, "false northing: NaN is not"},
  };
  // One path serves all the cases, so a file made by any of them would also show up in the
  // existence check of the next.
  const std::string nan_path = dir.file("nan.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    LdpDefinition d = example();
    c.spoil(d);
    // The text is built without a file first, then through the writer, to show that the writer
    // passes on the same reason behind its own "cannot write" and the path.
    auto text = ldp_backup_text(d);
    ASSERT_FALSE(text.ok());
    // Searching backwards from position 0 can only match at the very start, so this is a "starts
    // with" test; the same form is used throughout these tests.
    EXPECT_EQ(text.error().rfind(c.error, 0), 0u) << text.error();
    const Status st = write_ldp_backup(nan_path, d);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind("cannot write " + nan_path + ": " + c.error, 0), 0u) << st.error();
    EXPECT_FALSE(std::filesystem::exists(nan_path));
  }
  // The definition is good here, so the missing parent folders are the only cause of the error.
  // The system's reason after the path is left unchecked.
  const std::string path = dir.file("no/such/folder/b.json");
  const Status st = write_ldp_backup(path, example());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("cannot write " + path + ": ", 0), 0u) << st.error();
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  // Only the folder's direct entries are listed; what lies inside a subfolder does not appear.
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  // A directory iterator gives its entries in no set order, so without sorting the comparisons
  // with fixed lists could fail at random.
  std::sort(names.begin(), names.end());
  return names;
}

// Replacing, as the desktop program's export does once the user has said so: the old file is
// either replaced whole or left as it was, and nothing is left beside it.
TEST(LdpBackupWrite, ReplacingWritesTheWholeBackupOrLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir.file("site.json");
  // Any text will do as the old file: replacing does not need it to be a backup, and this one
  // can't be mistaken for the new content.
  write_text(path, "the old backup");
  ASSERT_TRUE(replace_ldp_backup(path, example()).ok());
  // Equality of the whole file also shows that no tail of the old content survives behind the new.
  EXPECT_EQ(file_text(path), kExampleText);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"site.json"});
  // A new file is made the same way.
  ASSERT_TRUE(replace_ldp_backup(dir.file("new.json"), example()).ok());
  EXPECT_EQ(file_text(dir.file("new.json")), kExampleText);

  // A definition that cannot be written, a folder at the path, a folder that is not there.
  LdpDefinition bad = example();
  // The definition is spoiled in its values, so the failure comes from building the text and not
  // from the file system.
  bad.k0 = std::nan("");
  // The path holds the example backup by now, so recognisable old content is put back before the
  // failing attempt.
  write_text(path, "the old backup");
  Status st = replace_ldp_backup(path, bad);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("cannot write " + path + ": k0 NaN is not a scale factor", 0), 0u)
      << st.error();
  EXPECT_EQ(file_text(path), "the old backup");
  const std::string folder = dir.file("folder.json");
  // The inner folder keeps the outer one from being empty and gives the check below something that
  // would vanish if replacing cleared the way first.
  std::filesystem::create_directories(folder + "/inside");
  st = replace_ldp_backup(folder, example());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("cannot write " + folder + ": ", 0), 0u) << st.error();
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/inside"));
  const std::string nowhere = dir.file("no/such/folder/b.json");
  st = replace_ldp_backup(nowhere, example());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("cannot write " + nowhere + ": ", 0), 0u) << st.error();
  // The full listing covers the successful and the failed attempts together: a temporary file left
  // by any of them would add a name here.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"folder.json", "new.json", "site.json"}));
}

// A write that fails part-way (here the file size limit of the process, as a full disk would)
// leaves the old backup whole, not cut short.
TEST(LdpBackupWrite, AWriteThatFailsPartWayLeavesTheOldBackup) {
  TempDir dir;
  const std::string path = dir.file("site.json");
  // This is shorter than the example backup and unlike it, so a partly written or cut file would
  // not compare equal.
  const std::string old = "{\"kind\": \"quorvant_my_ldp_backup\"}\n";
  write_text(path, old);
  // The limit belongs to the whole process, so the old value is kept to be put back for the tests
  // that run later.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write return an error, which is the path under test.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
  // again without special rights. The example backup is well over 100 bytes, so the write can
  // start but not finish.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is only stored here and checked after the limit and the signal handler are
  // restored. An ASSERT before that would return from the test with the limit still at 100 bytes.
  const Status st = replace_ldp_backup(path, example());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("cannot write " + path + ": ", 0), 0u) << st.error();
  EXPECT_EQ(file_text(path), old);
  // A partly written temporary file would show up here as a second name.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"site.json"});
}

// Another pretty-printer with sorted keys and two-blank indentation gives the same bytes:
// Python's json module, on the example and on texts that need escaping.
TEST(LdpBackupWrite, PythonPrettyPrintsTheSameBytes) {
  FERLO_REQUIRE_TOOL("python3");
  TempDir dir;
  std::vector<LdpDefinition> defs = {example()};
  LdpDefinition odd = example();
  // Thai letters, single quotes and a slash need no escape in JSON. Python leaves them as they are
  // with ensure_ascii off, so the writer has to do the same.
  odd.name = "Chiang Mai \u0e40\u0e0a\u0e35\u0e22\u0e07\u0e43\u0e2b\u0e21\u0e48 'north' / east";
  odd.description = "quoted \"surface\", back\\slash, tab\t and line\nfeed";
  odd.lat_origin_dd = -33.8688197;
  odd.lon_origin_dd = -151.2092955;
  // Sixteen significant digits show whether the writer keeps the shortest text that reads back to
  // the same double, as Python does.
  odd.k0 = 0.9999876543210123;
  odd.false_easting = -123456.789;
  // Python prints this value as 1e-07, with a two-digit exponent, so the writer's number format
  // must agree on that too.
  odd.false_northing = 1e-7;
  odd.projection_type = LdpProjection::LCC;
  defs.push_back(odd);
  for (size_t i = 0; i < defs.size(); ++i) {
    SCOPED_TRACE(defs[i].name);
    const std::string path = dir.file("b" + std::to_string(i) + ".json");
    ASSERT_TRUE(write_ldp_backup(path, defs[i]).ok());
    std::string out;
    // Python rebuilds the text from the parsed values, so only the layout rules can make the two
    // agree. Its print adds the single line break that also ends a backup. The path goes in
    // unquoted, so it must hold no blanks or shell characters.
    const std::string cmd =
        "python3 -c 'import json,sys; "
        "print(json.dumps(json.load(open(sys.argv[1], encoding=\"utf-8\")), sort_keys=True, "
        "indent=2, ensure_ascii=False))' " +
        path;
    ASSERT_EQ(test::run_command(cmd, &out), 0) << cmd;
    EXPECT_EQ(out, file_text(path));
  }
}

TEST(LdpBackupRead, AWrittenFileReadsBackToTheSameEntry) {
  TempDir dir;
  for (const LdpProjection type : {LdpProjection::TM, LdpProjection::LCC}) {
    const std::string path = dir.file(type == LdpProjection::TM ? "tm.json" : "lcc.json");
    LdpDefinition d = example();
    d.projection_type = type;
    // The text form has fewer digits than this value: it comes to 12° 20' 44.4440832", which is
    // written to four decimals as 44.4441". The latitude therefore comes back slightly changed,
    // and the sign has to survive the conversion to text and back.
    d.lat_origin_dd = -12.345678912;
    // Close to the 180 degree limit, this becomes 179°59'56.4000" and must still be accepted on
    // reading.
    d.lon_origin_dd = 179.999;
    ASSERT_TRUE(write_ldp_backup(path, d).ok());
    auto read = read_ldp_backup(path);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->size(), 1u);
    const LdpDefinition& r = (*read)[0];
    EXPECT_EQ(r.name, d.name);
    EXPECT_EQ(r.description, d.description);
    EXPECT_EQ(r.projection_type, type);
    // The angles come back from their text form, to a ten-thousandth of a second.
    EXPECT_NEAR(r.lat_origin_dd, d.lat_origin_dd, 0.00005 / 3600);
    // The tolerance is half of the last written decimal, 0.00005 seconds, turned into degrees by
    // dividing by 3600; it is the largest error that rounding to four decimals can cause.
    EXPECT_NEAR(r.lon_origin_dd, d.lon_origin_dd, 0.00005 / 3600);
    // These three are stored as JSON numbers and not as angle text, so they must come back
    // exactly, with no tolerance.
    EXPECT_EQ(r.k0, d.k0);
    EXPECT_EQ(r.false_easting, d.false_easting);
    EXPECT_EQ(r.false_northing, d.false_northing);
  }
}

TEST(LdpBackupRead, MembersAsOtherSoftwareWritesThem) {
  // The members are the JSON text of one definition; the remaining fields are what the reader
  // should make of it, defaults included.
  struct Case {
    std::string members;
    std::string name;
    LdpProjection type;
    double lat, lon, k0, fe, fn;
    std::string description;
  };
  // Defaults seen here: with no name member the definition is "Imported LDP", with a blank one
  // "definition 1" after its place in the list. A missing or empty projection type gives TM, a
  // missing k0 gives 1 and missing false offsets give 0. Names and types are trimmed, descriptions
  // are kept as they are. In the third case "100 30 W" becomes -(100 + 30/60) = -100.5, and the
  // null lat_origin_dd does no harm because lat_dms was readable.
  const std::vector<Case> cases = {
      // A text angle that does not read falls back to the decimal member.
      {R"("name": "Site A", "lat_dms": "nonsense", "lat_origin_dd": 13.75, "lon_origin_dd": 100)",
       "Site A", LdpProjection::TM, 13.75, 100, 1, 0, 0, ""},
      {R"("lat_origin_dd": "13.75", "lon_origin_dd": " 100.5 ", "projection_type": "  lcc ")",
       "Imported LDP", LdpProjection::LCC, 13.75, 100.5, 1, 0, 0, ""},
      {R"("name": "   ", "projection_type": "tmerc", "lat_dms": "13 45 00 N", "lon_dms": "100 30 W",
          "lat_origin_dd": null, "false_easting": "1500.5", "false_northing": -20,
          "description": " as is ")",
       "definition 1", LdpProjection::TM, 13.75, -100.5, 1, 1500.5, -20, " as is "},
      {R"("name": " B ", "lat_origin_dd": 1, "lon_origin_dd": 2, "k0": "1.00001", "projection_type": "",
          "ellipsoid": 7, "extra": {"deep": [1, 2, {"x": null}]}, "lat_dms": "  ")",
       "B", LdpProjection::TM, 1, 2, 1.00001, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    auto r = parse_ldp_backup(backup_with(c.members));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    const LdpDefinition& d = (*r)[0];
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.projection_type, c.type);
    // Angles may be worked out from degrees and minutes, so they get a tiny tolerance; k0 and the
    // false offsets are plain numbers and are compared exactly.
    EXPECT_NEAR(d.lat_origin_dd, c.lat, 1e-12);
    EXPECT_NEAR(d.lon_origin_dd, c.lon, 1e-12);
    EXPECT_EQ(d.k0, c.k0);
    EXPECT_EQ(d.false_easting, c.fe);
    EXPECT_EQ(d.false_northing, c.fn);
    EXPECT_EQ(d.description, c.description);
  }
}

TEST(LdpBackupRead, FilesThatAreNoBackupAreRefusedWithWhatIsWrong) {
  // A valid origin, appended last, leaves the member under test as the only fault. The text before
  // it therefore ends with a comma.
  const std::string ll = R"("lat_origin_dd": 13, "lon_origin_dd": 100)";
  struct Case {
    std::string text, error;
  };
  // The cases follow the checks from the outside in: the kind, the list, then the members of a
  // definition. An error is led by the definition's name, or by "definition 1" when the name
  // itself is at fault. Numbers beyond the range of a double, such as 1e400, are reported with the
  // member alone. The long list value is cut after 60 characters: the bracket and quote, then 58
  // of the 80 letters.
  const std::vector<Case> cases = {
      {"[1, 2]", "not an LDP backup file (no \"kind\" field)"},
      {R"({"definitions": []})", "not an LDP backup file (no \"kind\" field)"},
      {R"({"kind": 5})", "not an LDP backup file (no \"kind\" field)"},
      {R"({"kind": "other_backup"})", "not an LDP backup file (kind: other_backup)"},
      {R"({"kind": "Quorvant_My_Ldp_Backup"})",
       "not an LDP backup file (kind: Quorvant_My_Ldp_Backup)"},
      {R"({"kind": "quorvant_my_ldp_backup"})", "the file has no \"definitions\" list"},
      {R"({"kind": "quorvant_my_ldp_backup", "definitions": {}})",
       "the file has no \"definitions\" list"},
      {R"({"kind": "quorvant_my_ldp_backup", "definitions": []})",
       "the file has no definitions in it"},
      {backup_with(R"("name": "Site A", "projection_type": "omerc", )" + ll),
       "Site A: Oblique Mercator is not supported"},
      {backup_with(R"("name": "Site A", "projection_type": "utm", )" + ll),
       "Site A: unknown projection type UTM"},
      {backup_with(R"("name": "Site A", "lat_dms": "nonsense", "lon_origin_dd": 1)"),
       "Site A: lat_dms: cannot read nonsense as an angle"},
      {backup_with(R"("name": "Site A", "lon_origin_dd": 1)"), "Site A: latitude is missing"},
      {backup_with(R"("lat_origin_dd": 1)"), "Imported LDP: longitude is missing"},
      {backup_with(R"("name": "Site A", "k0": 1.02, )" + ll),
       "Site A: k0 1.02 is not a scale factor"},
      {backup_with(R"("k0": "1.5", )" + ll), "Imported LDP: k0 1.5 is not a scale factor"},
      // Unreadable numbers are refused, never replaced by a default.
      {backup_with(R"("k0": "abc", )" + ll), "Imported LDP: k0 is not a number: \"abc\""},
      {backup_with(R"("false_easting": "150 000", )" + ll),
       "Imported LDP: false_easting is not a number: \"150 000\""},
      {backup_with(R"("false_northing": "", )" + ll),
       "Imported LDP: false_northing is not a number: \"\""},
      {backup_with(R"("lat_origin_dd": "north", "lon_origin_dd": 1)"),
       "Imported LDP: lat_origin_dd is not a number: \"north\""},
      // null is where a writer put a number that was not finite: refused, naming the member.
      {backup_with(R"("k0": null, )" + ll), "Imported LDP: k0 is not a number: null"},
      {backup_with(R"("false_easting": null, )" + ll),
       "Imported LDP: false_easting is not a number: null"},
      {backup_with(R"("false_northing": null, )" + ll),
       "Imported LDP: false_northing is not a number: null"},
      {backup_with(R"("lat_origin_dd": null, "lon_origin_dd": 1)"),
       "Imported LDP: lat_origin_dd is not a number: null"},
      {backup_with(R"("lat_dms": "nonsense", "lat_origin_dd": 1, "lon_origin_dd": null)"),
       "Imported LDP: lon_origin_dd is not a number: null"},
      // Wrong kinds of value.
      {backup_with(R"("name": 5, )" + ll), "definition 1: name must be a text, not a number"},
      {backup_with(R"("k0": true, )" + ll), "Imported LDP: k0 is not a number: true"},
      // A long value is shown cut short, as the file writes it.
      {backup_with(R"("false_easting": [")" + std::string(80, 'x') + R"("], )" + ll),
       "Imported LDP: false_easting is not a number: [\"" + std::string(58, 'x') + "..."},
      {backup_with(R"("lat_dms": 13.5, "lon_origin_dd": 1)"),
       "Imported LDP: lat_dms must be a text, not a number"},
      {backup_with(R"("description": ["a"], )" + ll),
       "Imported LDP: description must be a text, not a list"},
      {backup_with(R"("projection_type": {}, )" + ll),
       "Imported LDP: projection_type must be a text, not an object"},
      // An element that is not an object has no members at all.
      {R"({"kind": "quorvant_my_ldp_backup", "definitions": [7]})",
       "Imported LDP: latitude is missing"},
      {R"({"kind": "quorvant_my_ldp_backup", "definitions": [null]})",
       "Imported LDP: latitude is missing"},
      {R"({"kind": "quorvant_my_ldp_backup", "definitions": [["name", "S"]]})",
       "Imported LDP: latitude is missing"},
      {R"({"kind": "quorvant_my_ldp_backup", "definitions": [{"name": "S", )"
       R"("lat_origin_dd": 1, "lon_origin_dd": 2}, "S"]})",
       "Imported LDP: latitude is missing"},
      // Huge numbers, and places no origin can be.
      {backup_with(R"("k0": 1e400, )" + ll), "k0: the number 1e400 is too large to read"},
      {backup_with(R"("lat_origin_dd": -1e400, "lon_origin_dd": 1)"),
       "lat_origin_dd: the number -1e400 is too large to read"},
      {backup_with(R"("lat_origin_dd": 1, "lon_origin_dd": 1)" + std::string(400, '0')),
       "lon_origin_dd: the number 1000000000000000000000000000000000000000... is too large to "
       "read"},
      {backup_with(R"("lat_origin_dd": 1e300, "lon_origin_dd": 1)"),
       "Imported LDP: lat_origin_dd: 1e300 is outside -90 .. 90 degrees"},
      {backup_with(R"("lat_origin_dd": 1, "lon_origin_dd": "-inf")"),
       "Imported LDP: lon_origin_dd: -inf is outside -180 .. 180 degrees"},
      {backup_with(R"("lat_dms": "95 00 00", "lon_origin_dd": 1)"),
       "Imported LDP: lat_dms: 95 is outside -90 .. 90 degrees"},
      {backup_with(R"("false_easting": 12345678901234567890, )" + ll),
       "Imported LDP: false_easting: 1.2345678901234567e19 is not a false easting or northing "
       "in metres: it must be a finite number no further than 1000000000 from 0"},
      // Names and descriptions that cannot become a preset line.
      {backup_with(R"("name": "Site\tA", )" + ll),
       "definition 1: the name holds a tab, a line break or another control character (here a "
       "tab), which would break its line in presets.tsv: Site\tA"},
      {backup_with(R"("name": "Site \"A\"", )" + ll),
       "definition 1: the name Site \"A\" holds a double quote or a backslash (here a double "
       "quote), which the preset's WKT cannot carry; pick another name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_ldp_backup(c.text);
    ASSERT_FALSE(r.ok());
    // The whole text is compared, not just its start, so a change of wording in the reader has to
    // be made here as well.
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(LdpBackupRead, OneBadDefinitionRefusesTheWholeFile) {
  // The good definition is used twice ahead of the bad one, so the error has to come from the
  // third place and two readable entries must not be enough for a partial result.
  const std::string good = R"({"name": "G", "lat_origin_dd": 1, "lon_origin_dd": 2})";
  const std::string text = R"({"kind": "quorvant_my_ldp_backup", "definitions": [)" + good + ", " +
                           good + R"(, {"name": "", "lon_origin_dd": 2}]})";
  auto r = parse_ldp_backup(text);
  ASSERT_FALSE(r.ok());
  // The blank name gives way to the definition's place, counted from 1. Two definitions may share
  // the name "G" without that being the reported error.
  EXPECT_EQ(r.error(), "definition 3: latitude is missing");
}

TEST(LdpBackupRead, TextsThatAreNotJson) {
  // In turn: nothing at all, an object left open, text after the value, a trailing comma, a cut
  // byte-order mark, a byte that is not UTF-8 inside a string, and a bare word that JSON does not
  // have.
  const std::vector<std::string> texts = {
      "",
      "{",
      R"({"kind": "quorvant_my_ldp_backup"} x)",
      R"({"kind": "quorvant_my_ldp_backup",})",
      "\xef\xbb",  // half a byte-order mark
      "{\"kind\": \"\xff\"}",
      "nan",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    auto r = parse_ldp_backup(t);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("not valid JSON: ", 0), 0u) << r.error();
  }
  // Columns count from 1: the object takes columns 1 to 13, the blank is 14 and the stray x is 15.
  auto trailing = parse_ldp_backup(R"({"kind": "x"} x)");
  ASSERT_FALSE(trailing.ok());
  EXPECT_NE(trailing.error().find("line 1, column 15"), std::string::npos) << trailing.error();
  // Blanks, tabs and line breaks after the value are fine.
  auto blanks = parse_ldp_backup("{\"kind\": \"x\"} \t\r\n");
  // The text is still refused, but for its kind. Getting as far as that check proves that the
  // blanks passed the parser.
  ASSERT_FALSE(blanks.ok());
  EXPECT_EQ(blanks.error(), "not an LDP backup file (kind: x)");
}

TEST(LdpBackupRead, DeepNestingIsRefusedNotFollowed) {
  // 65 is the first depth over the limit. The two large depths would be likely to exhaust the
  // stack of a parser that recursed once per level.
  for (const size_t depth : {size_t{65}, size_t{100000}, size_t{5000000}}) {
    SCOPED_TRACE(depth);
    // The brackets are balanced, so the text is valid JSON and its depth is the only ground for
    // refusing it.
    const std::string lists = std::string(depth, '[') + std::string(depth, ']');
    auto top = parse_ldp_backup(lists);
    ASSERT_FALSE(top.ok());
    EXPECT_EQ(top.error(),
              "not valid JSON: it nests more than 64 levels deep, and an LDP backup is three "
              "deep");
    // Inside a member the reader would ignore, too.
    auto inside =
        parse_ldp_backup(backup_with(R"("lat_origin_dd": 1, "lon_origin_dd": 2, "x": )" + lists));
    ASSERT_FALSE(inside.ok());
    EXPECT_NE(inside.error().find("nests more than 64 levels"), std::string::npos);
  }
  // Sixty-four levels in all (the member's lists start at the fourth) are only unusual.
  auto fine = parse_ldp_backup(backup_with(R"("lat_origin_dd": 1, "lon_origin_dd": 2, "x": )" +
                                           std::string(61, '[') + std::string(61, ']')));
  // The outer object, the definitions list and the definition make three levels, and 3 + 61 = 64
  // just reaches the limit. The unknown member "x" is then ignored.
  EXPECT_TRUE(fine.ok()) << fine.error();
  // The same limit without any wrapping: 64 bare lists pass the depth check and fail only because
  // a list has no kind.
  EXPECT_EQ(parse_ldp_backup(std::string(64, '[') + std::string(64, ']')).error(),
            "not an LDP backup file (no \"kind\" field)");
}

TEST(LdpBackupRead, FileErrorsNameTheFile) {
  TempDir dir;
  const std::string missing = dir.file("missing.json");
  auto r = read_ldp_backup(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot read " + missing + ": No such file or directory (os error 2)");

  // A folder exists but can't be read as a file. Only the start of the error is fixed, since the
  // reason after it comes from elsewhere.
  auto folder = read_ldp_backup(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().rfind("cannot read " + dir.path() + ": ", 0), 0u) << folder.error();

  // A 100 MB file is refused by its size, before it is read.
  const std::string big = dir.file("big.json");
  write_text(big, "{");
  // Growing the file this way fills it with zero bytes without writing them one by one. After the
  // "{" they are not JSON, so a reader that did parse the content would report a different error.
  std::filesystem::resize_file(big, 100'000'000);
  auto huge = read_ldp_backup(big);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), big +
                              ": the file is larger than 16000000 bytes, far more than any LDP "
                              "backup holds; it is not read");

  const std::string bad = dir.file("bad.json");
  write_text(
      bad, backup_with(R"("name": "Site A", "k0": "abc", "lat_origin_dd": 1, "lon_origin_dd": 2)"));
  auto named = read_ldp_backup(bad);
  ASSERT_FALSE(named.ok());
  // The layers add up from the outside in: the file's path, the definition's name, then the member
  // and its value.
  EXPECT_EQ(named.error(), bad + ": Site A: k0 is not a number: \"abc\"");
}

// A stream with no size to ask first (a device, a FIFO) is refused before a byte is read, so
// it can neither run on for ever nor hold the reader waiting.
TEST(LdpBackupRead, AnEndlessStreamIsCutOff) {
  // This device never reports an end of file, so if the check were lost the test would run on and
  // use up memory instead of failing on an expectation.
  auto r = read_ldp_backup("/dev/zero");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot read /dev/zero: not a regular file, so it is not read");
}

TEST(LdpBackupRead, AngleFieldOnItsOwn) {
  // The latitude is given only as text and the longitude only as a decimal, so the two calls below
  // take one source each: 13 + 45/60 = 13.75, and 1 as it stands.
  const nlohmann::json def = nlohmann::json::parse(R"({"lat_dms": "13 45", "lon_origin_dd": 1})");
  EXPECT_EQ(*backup_angle_field(def, "lat_dms", "lat_origin_dd", "latitude"), 13.75);
  EXPECT_EQ(*backup_angle_field(def, "lon_dms", "lon_origin_dd", "longitude"), 1);
  // A JSON list has no members to look up. It must count as a missing angle and not make the JSON
  // library throw.
  const nlohmann::json list = nlohmann::json::array();
  EXPECT_EQ(backup_angle_field(list, "lat_dms", "lat_origin_dd", "latitude").error(),
            "latitude is missing");
  // The context is simply put in front with a colon and a blank; this is the form in which the
  // errors above name their definition.
  EXPECT_EQ(text_context("Site A", "k0 2 is not a scale factor"),
            "Site A: k0 2 is not a scale factor");
}

}  // namespace
}  // namespace ferlo
