// The LDP design dialog's handlers: angles rewritten, the form's checks in their order, the
// preview, "Create" with and without saving, and the JSON backups, with fake dialogs and a
// temporary home for presets.tsv.
#include "bin/gui/ldp_design.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QSignalSpy>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bin/gui/crs_picker.hpp"
#include "bin/gui/ldp_definitions.hpp"
#include "bin/gui/startup.hpp"
#include "crs/catalogue.hpp"
#include "ldpjson/ldpjson.hpp"
#include "support/crs_fixture.hpp"
#include "support/fakes.hpp"
#include "support/print.hpp"
#include "support/test_support.hpp"

namespace ferlo::gui {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that byte-for-byte comparisons hold. A file that cannot be opened gives an
// empty string rather than an error, so a missing file shows up as a failed comparison.
std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Counts line ends, not lines of text: a last line without '\n' is not counted, and a missing file
// counts 0.
long lines_in(const fs::path& p) {
  const std::string text = read_text(p);
  return std::count(text.begin(), text.end(), '\n');
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the text is complete on disk when the function returns.
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Narrow literals with a degree sign or Thai letters are UTF-8 bytes and must be decoded as such.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// Live presets last for the process, so each test designs under names of its own.
QString unique(const char* base) {
  // Shared by the tests of one process, so two calls never give the same name there; the process
  // id separates runs side by side. The first call in process 4242 turns "Site" into "Site
  // 4242-1".
  static int n = 0;
  return q(base) + QStringLiteral(" %1-%2").arg(::getpid()).arg(++n);
}

// The number of live presets with this code.
size_t live_count(const std::string& code) {
  // The comparison is exact, so codes that differ in upper and lower case are counted apart,
  // although Create treats them as the same name.
  size_t n = 0;
  for (const CrsEntry* e : user_presets()) n += e->code == code ? 1 : 0;
  return n;
}

// The example origin of the dialog's help: 13.746 N, 100.523 E, k0 1.000002.
void fill_example(MainWindowState& w, const QString& name) {
  // Sets the state alone: the preview stays stale until it is refreshed, and the projection type
  // and the save switch keep what they had. Tests that need a Lambert cone set the type
  // themselves.
  w.set_ldp_name(name);
  w.set_ldp_lat(u"13 44 45.6"_qs);
  w.set_ldp_lon(u"100.523"_qs);
  w.set_ldp_k0(u"1.000002"_qs);
  w.set_ldp_false_easting(u"10000"_qs);
  w.set_ldp_false_northing(u"10000"_qs);
}

TEST(LdpAngles, RewrittenInDegreesMinutesAndSeconds) {
  struct Case {
    const char* typed;
    const char* shown;
  };
  // Traced for 13.746: 0.746 x 60 = 44.76 minutes, and 0.76 x 60 = 45.6 seconds. For -0.5 the sign
  // must be kept apart from the degrees, since a whole part of 0 cannot carry it. 59.99995 seconds
  // become 60.0000 at four decimals, hence the carry.
  const Case cases[] = {
      {"13 44 45.6", "13°44'45.6000\""},
      {"13.746", "13°44'45.6000\""},
      {"-0.5", "-0°30'00.0000\""},
      {"-13 44 45.6", "-13°44'45.6000\""},
      {"100 31 22.8E", "100°31'22.8000\""},
      {"13 30S", "-13°30'00.0000\""},
      // Seconds that round to 60 carry into the minutes, and on into the degrees.
      {"0 0 59.99995", "0°01'00.0000\""},
      {"13 59 59.99996", "14°00'00.0000\""},
      // Not an angle: left as typed.
      {"abc", "abc"},
      {"13 60", "13 60"},
      {"", ""},
      {"  ", "  "},
      // Rewritten text is rewritten to itself.
      {"13°44'45.6000\"", "13°44'45.6000\""},
      {"-0°30'00.0000\"", "-0°30'00.0000\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_angle_dms(q(c.typed)), q(c.shown)) << c.typed;
  }
}

TEST(LdpForm, TheFirstRefusalInTheFormsOrder) {
  struct Case {
    const char* name;
    const char* lat;
    const char* lon;
    const char* k0;
    const char* easting;
    const char* northing;
    const char* error;  // the whole text, or its start when it ends with "..."
  };
  // Rows with more than one bad field pin the order of the checks: a blank name is reported
  // although the rest is "x", and the bad longitude "abc" comes before the bad latitude "x". The
  // other rows break one field, so the message can come from nowhere else. NaN has a row because
  // it compares false with both ends of the range.
  const Case cases[] = {
      {"", "13.746", "100.523", "1", "0", "0", "Name is empty"},
      {"  ", "x", "x", "x", "x", "x", "Name is empty"},
      {"Site\tA", "13.746", "100.523", "1", "0", "0", "the name holds a tab, a line break..."},
      {"Site\nA", "13.746", "100.523", "1", "0", "0", "the name holds a tab, a line break..."},
      {"Site \"A\"", "13.746", "100.523", "1", "0", "0", "the name Site \"A\" holds a double..."},
      {"Site\\A", "13.746", "100.523", "1", "0", "0", "the name Site\\A holds a double quote..."},
      {"A", "x", "abc", "1", "0", "0", "Longitude: cannot read abc as an angle"},
      {"A", "", "100.523", "1", "0", "0", "Latitude: empty"},
      {"A", "13 60", "100.523", "1", "0", "0", "Latitude: 60 is not a number of minutes"},
      {"A", "95", "100", "1", "0", "0", "100, 95 is not a place on Earth"},
      {"A", "13", "-180.5", "1", "0", "0", "-180.5, 13 is not a place on Earth"},
      {"A", "13.746", "100.523", " ", "0", "0", "k0 is empty"},
      {"A", "13.746", "100.523", "abc", "0", "0", "k0 is not a number: \"abc\""},
      {"A", "13.746", "100.523", "1.02", "0", "0", "k0 1.02 is not a scale factor"},
      {"A", "13.746", "100.523", "0.98999", "0", "0", "k0 0.98999 is not a scale factor"},
      {"A", "13.746", "100.523", "inf", "0", "0", "k0 inf is not a scale factor"},
      {"A", "13.746", "100.523", "nan", "0", "0", "k0 NaN is not a scale factor"},
      {"A", "13.746", "100.523", "1", "", "0", "False easting is empty"},
      {"A", "13.746", "100.523", "1", "east", "0", "False easting is not a number: \"east\""},
      {"A", "13.746", "100.523", "1", "inf", "0", "False easting: inf is not a false easting..."},
      {"A", "13.746", "100.523", "1", "0", "-", "False northing is not a number: \"-\""},
  };
  for (const Case& c : cases) {
    // A fresh state for each row, so no field carries over from the row before.
    MainWindowState w;
    w.set_ldp_name(q(c.name));
    w.set_ldp_lat(q(c.lat));
    w.set_ldp_lon(q(c.lon));
    w.set_ldp_k0(q(c.k0));
    w.set_ldp_false_easting(q(c.easting));
    w.set_ldp_false_northing(q(c.northing));
    const Result<LdpDefinition> d = validate_ldp_origin(w);
    // Stops here if the form was accepted, because the lines below read the error, which a success
    // does not have.
    ASSERT_FALSE(d) << c.error;
    std::string want = c.error;
    // A "..." at the end marks a row that gives just the start of the message. The dots are cut
    // off, and rfind from position 0 can match at the very beginning and nowhere else.
    if (want.size() > 3 && want.substr(want.size() - 3) == "...") {
      want.resize(want.size() - 3);
      EXPECT_EQ(d.error().rfind(want, 0), 0u) << d.error();
    } else {
      EXPECT_EQ(d.error(), want);
    }
    // The preview shows the refusal's first line.
    update_ldp_preview(w);
    // section(u'\n', 0, 0) is the text before the first line break, or the whole text when there
    // is none, so one-line and longer refusals are checked alike.
    EXPECT_EQ(w.ldp_preview(), QString::fromStdString(d.error()).section(u'\n', 0, 0));
    EXPECT_FALSE(w.ldp_preview().contains(u'\n'));
  }
  // The ends of the scale factor's range, exponents, and a trimmed name.
  for (const char* k0 : {"0.99", "1.01", "1.0000e0", " 1.000002 "}) {
    MainWindowState w;
    fill_example(w, u"  Metro Station A "_qs);
    w.set_ldp_k0(q(k0));
    const Result<LdpDefinition> d = validate_ldp_origin(w);
    ASSERT_TRUE(d) << k0 << ": " << d.error();
    // The two blanks on either side of the typed name are gone from the definition; the type was
    // not set, so the next line also checks that a new form starts as transverse Mercator.
    EXPECT_EQ(d->name, "Metro Station A");
    EXPECT_EQ(d->projection_type, LdpProjection::TM);
  }
}

TEST(LdpForm, ThePreviewAndTheProjection) {
  MainWindowState w;
  fill_example(w, u"Metro Station A"_qs);
  update_ldp_preview(w);
  // The ppm figure is (k0 - 1) x 1,000,000, so 1.000002 gives +2.00. The surface height is that
  // same excess times an earth radius of about 6,359 km at this latitude: 0.000002 x 6,359,000 m
  // is about 12.72 m.
  EXPECT_EQ(w.ldp_preview(),
            u"13.74600000, 100.52300000 dd   |   +2.00 ppm   |   surface +12.72 m ellipsoidal");
  w.set_ldp_k0(u"1"_qs);
  ldp_field_edited(w);
  EXPECT_EQ(w.ldp_preview(),
            u"13.74600000, 100.52300000 dd   |   +0.00 ppm   |   surface +0.00 m ellipsoidal");
  // A k0 below 1 puts the surface under the ellipsoid: -0.00001 x 6,359,000 m is about -63.59 m,
  // with the minus sign on both figures.
  w.set_ldp_k0(u"0.99999"_qs);
  ldp_field_edited(w);
  EXPECT_TRUE(w.ldp_preview().contains(u"|   -10.00 ppm   |   surface -63.59 m ellipsoidal"))
      << w.ldp_preview().toStdString();
  // The note rounds to one decimal where the preview shows two, and zero still carries a plus
  // sign.
  EXPECT_EQ(ldp_design_note(12.72), "site LDP, surface +12.7 m");
  EXPECT_EQ(ldp_design_note(0), "site LDP, surface +0.0 m");
  // 1 is Lambert; anything else, 2 included, transverse Mercator.
  for (int type : {0, 1, 2, -1}) {
    w.set_ldp_projection_type(type);
    // The result is used without a check because the form is otherwise valid and only the type
    // changes in this loop.
    EXPECT_EQ(validate_ldp_origin(w)->projection_type,
              type == 1 ? LdpProjection::LCC : LdpProjection::TM);
  }
}

// A Lambert cone on the equator or at a pole is a PROJ string that PROJ refuses: the form
// refuses it, naming the latitude; a transverse Mercator there, or a cone off them, passes.
TEST(LdpForm, ALambertConeOnTheEquatorOrAtAPoleIsRefused) {
  // "90S" is typed with a letter but shown as -90: the message gives the parsed latitude as a
  // signed number, not the typed text. 0.000001 shows that a cone very near the equator still
  // passes.
  const struct {
    const char* typed;
    const char* shown;  // empty: accepted
  } cases[] = {
      {"0", "0"}, {"90", "90"}, {"90S", "-90"}, {"13 44 45.6", ""}, {"0.000001", ""},
  };
  for (const auto& c : cases) {
    MainWindowState w;
    fill_example(w, u"A"_qs);
    w.set_ldp_lat(q(c.typed));
    // Transverse Mercator goes first with the same latitude, so a refusal after the switch to type
    // 1 can come from the projection type alone.
    w.set_ldp_projection_type(0);
    EXPECT_TRUE(validate_ldp_origin(w).ok()) << c.typed;
    w.set_ldp_projection_type(1);
    const Result<LdpDefinition> d = validate_ldp_origin(w);
    // The first character is the terminating zero exactly when the expected text is empty, which
    // marks a latitude that Lambert accepts too.
    if (*c.shown == 0) {
      EXPECT_TRUE(d.ok()) << c.typed << ": " << d.error();
      continue;
    }
    ASSERT_FALSE(d.ok()) << c.typed;
    EXPECT_EQ(d.error(), std::string("a Lambert conformal conic cannot have its standard parallel "
                                     "at latitude ") +
                             c.shown +
                             ": on the equator or at a pole there is no cone, and PROJ refuses "
                             "it. A transverse Mercator can be designed there");
    update_ldp_preview(w);
    // This message is a single line, so the preview holds it whole.
    EXPECT_EQ(w.ldp_preview(), QString::fromStdString(d.error()));
  }
}

TEST(LdpForm, OpeningAndLeavingTheAngleFields) {
  MainWindowState w;
  fill_example(w, u"A"_qs);
  w.set_ldp_lat(u"13.746"_qs);
  // The design dialog is opened over the picker, and both closing and opening it must leave the
  // picker as it was.
  w.set_crs_picker_shown(true);
  open_ldp_design(w);
  EXPECT_TRUE(w.ldp_design_shown());
  EXPECT_TRUE(w.crs_picker_shown());
  // Opening rewrites both angles, whatever form they had: 13.746 was typed as a decimal and
  // 100.523 likewise. The preview is filled at the same time.
  EXPECT_EQ(w.ldp_lat(), q("13°44'45.6000\""));
  EXPECT_EQ(w.ldp_lon(), q("100°31'22.8000\""));
  EXPECT_TRUE(w.ldp_preview().startsWith(u"13.74600000, 100.52300000 dd"));
  // Each key rewrites its own field; any key refreshes the preview.
  w.set_ldp_lat(u"13 45"_qs);
  w.set_ldp_lon(u"100 30"_qs);
  normalize_ldp_angle(w, u"lon"_qs);
  EXPECT_EQ(w.ldp_lat(), u"13 45");
  EXPECT_EQ(w.ldp_lon(), q("100°30'00.0000\""));
  EXPECT_TRUE(w.ldp_preview().startsWith(u"13.75000000, 100.50000000 dd"));
  w.set_ldp_lat(u"12"_qs);
  // "k0" names no angle field, so "12" stays as typed while the preview follows it.
  normalize_ldp_angle(w, u"k0"_qs);
  EXPECT_EQ(w.ldp_lat(), u"12");
  EXPECT_TRUE(w.ldp_preview().startsWith(u"12.00000000,"));
  close_ldp_design(w);
  EXPECT_FALSE(w.ldp_design_shown());
  EXPECT_TRUE(w.crs_picker_shown());
  // Closing hides the dialog but keeps what was typed, so the next opening finds it again.
  EXPECT_EQ(w.ldp_name(), u"A");
}

// Starts each test with the picker and the design dialog open and a known log. A finished Create
// writes its code into the field the picker was opened for, here "r-to", which the tests read back
// through reproject_to.
class LdpCreate : public testing::Test {
 protected:
  void SetUp() override {
    w_.set_log_text(u"Ready."_qs);
    open_crs_picker(w_, u"r-to"_qs);
    open_ldp_design(w_);
  }
  fs::path presets() const { return home_.presets(); }

  // Gives the test a home of its own, so that Create writes its presets file there and not in the
  // home of whoever runs the tests.
  ferlo::test::TempHome home_;
  MainWindowState w_;
  // Nothing is imported in these tests, so Create meets an empty record and treats each form as a
  // new design.
  LdpImports imports_;
};

TEST_F(LdpCreate, SavedOnceUsableAtOnceAndWrittenIntoTheField) {
  const QString name = unique("Metro Station A");
  const std::string code = "my:" + name.toStdString();
  fill_example(w_, name);
  create_ldp(w_, imports_);
  EXPECT_FALSE(w_.ldp_design_shown());
  EXPECT_FALSE(w_.crs_picker_shown());
  EXPECT_EQ(w_.reproject_to(), QString::fromStdString(code));
  // Built from 13.746 while the form parses "13 44 45.6", which differs in the last binary digits.
  // The comparisons below hold as long as that difference stays under the digits that the PROJ
  // string and the WKT print.
  LdpDefinition d;
  d.name = name.toStdString();
  d.lat_origin_dd = 13.746;
  d.lon_origin_dd = 100.523;
  d.k0 = 1.000002;
  d.false_easting = 10000;
  d.false_northing = 10000;
  const std::string proj = ldp_proj_string(d);
  // One preset is one line of five fields parted by tabs: code, name, note, PROJ string and WKT.
  // This is why the form refuses a name with a tab or a line break in it, which would split the
  // line wrongly.
  EXPECT_EQ(read_text(presets()), code + "\t" + d.name + "\tsite LDP, surface +12.7 m\t" + proj +
                                      "\t" + ldp_wkt(d) + "\n");
  // The log gives the surface with three decimals, 12.718, where the note in the file rounds the
  // same height to 12.7. The new text follows the old log after a blank line.
  EXPECT_EQ(w_.log_text(),
            QString::fromStdString("Ready.\n\nDesigned " + code +
                                   "\n  origin  Lat 13°44'45.6000\"   Lon 100°31'22.8000\"\n"
                                   "  k0      1.000002000  (+2.00 ppm)\n"
                                   "  surface +12.718 m ellipsoidal\n  saved to " +
                                   presets().string() + "\n" + proj));
  // The preset is found at once through the live list, without the file being read again.
  const CrsEntry* found = find_crs_entry(code);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->proj, proj);
  EXPECT_EQ(found->note, "site LDP, surface +12.7 m");
  EXPECT_EQ(live_count(code), 1u);

  // The same name again, and in other letters: refused, the dialog stays, the file as it was.
  for (const QString& again : {name, name.toLower()}) {
    // The successful Create closed both dialogs, so they are opened anew. The field and the log
    // are also reset, so that a leftover of the first Create cannot hide a change made by the
    // refused one.
    open_crs_picker(w_, u"r-to"_qs);
    open_ldp_design(w_);
    w_.set_ldp_name(again);
    w_.set_log_text(u"Ready."_qs);
    w_.set_reproject_to(QString());
    create_ldp(w_, imports_);
    EXPECT_EQ(w_.log_text(), QString::fromStdString("Ready.\n\nerror: my:" + again.toStdString() +
                                                    " already exists. Pick another name, or edit " +
                                                    presets().string() + " by hand."));
    EXPECT_TRUE(w_.ldp_design_shown());
    EXPECT_TRUE(w_.crs_picker_shown());
    EXPECT_EQ(w_.reproject_to(), u"");
  }
  EXPECT_EQ(lines_in(presets()), 1);
  EXPECT_EQ(live_count(code), 1u);

  // Not saved: a second live entry with the same code, and nothing written.
  w_.set_ldp_name(name);
  // With saving off the taken name is no obstacle, since no line is to be added to the file. The
  // live list does accept a second entry with the same code, which is why the count goes to 2.
  w_.set_ldp_save_for_reuse(false);
  w_.set_log_text(u"Ready."_qs);
  create_ldp(w_, imports_);
  EXPECT_FALSE(w_.ldp_design_shown());
  EXPECT_EQ(live_count(code), 2u);
  EXPECT_TRUE(w_.log_text().contains(u"\n  not saved\n"));
  EXPECT_EQ(lines_in(presets()), 1);
}

TEST_F(LdpCreate, ARefusedFormClosesTheDialogAndLeavesThePicker) {
  const QString name = unique("Bad\tName");
  fill_example(w_, name);
  create_ldp(w_, imports_);
  // A form that fails its checks closes the dialog, unlike a name already taken or a missing home
  // directory, where the dialog stays open. The picker remains in both situations.
  EXPECT_FALSE(w_.ldp_design_shown());
  EXPECT_TRUE(w_.crs_picker_shown());
  EXPECT_TRUE(w_.log_text().startsWith(u"Ready.\n\nerror: the name holds a tab"_qs))
      << w_.log_text().toStdString();
  // The check comes before any writing, so the presets file is not even created.
  EXPECT_FALSE(fs::exists(presets()));
  EXPECT_EQ(live_count("my:" + name.toStdString()), 0u);
  EXPECT_EQ(w_.reproject_to(), u"");
  // The angles were rewritten before the check, and stay so.
  EXPECT_EQ(w_.ldp_lat(), q("13°44'45.6000\""));
  w_.set_ldp_name(QString());
  w_.set_log_text(u"Ready."_qs);
  // The dialog is already closed here: Create works from the state of the form and does not ask
  // whether the dialog is shown.
  create_ldp(w_, imports_);
  EXPECT_EQ(w_.log_text(), u"Ready.\n\nerror: Name is empty");
}

TEST_F(LdpCreate, WithoutAHomeNothingIsAddedAndTheDialogStays) {
  ::unsetenv("HOME");
  // HOME is removed after the fixture has set it up, so the lookup of the presets file fails
  // inside Create itself.
  const QString name = unique("Homeless");
  fill_example(w_, name);
  create_ldp(w_, imports_);
  EXPECT_EQ(w_.log_text(), u"Ready.\n\nerror: no home directory to save into");
  EXPECT_TRUE(w_.ldp_design_shown());
  EXPECT_TRUE(w_.crs_picker_shown());
  // The live preset is added only once saving has a place to go. In the other order the user would
  // have a usable preset that is gone after a restart, although saving was asked for.
  EXPECT_EQ(live_count("my:" + name.toStdString()), 0u);
  EXPECT_EQ(w_.reproject_to(), u"");
}

TEST_F(LdpCreate, TheCallbacksAreInstalled) {
  auto core = std::make_shared<CoreContext>();
  core->services = test::FakeServices().services();
  // Ties the callbacks to this thread and this window.
  const UiAnchor anchor{std::this_thread::get_id(), &w_};
  install_callbacks(w_, anchor, core);
  // SetUp opened the dialog, so it is closed first; otherwise the check after the foreign thread
  // would see the old state.
  close_ldp_design(w_);
  // The signal is emitted from a thread that is not the anchor's, and must not touch the window.
  // join() lets the emit finish before the state is read, so the check does not race with it.
  std::thread([&] { emit w_.open_ldp_design(); }).join();
  EXPECT_FALSE(w_.ldp_design_shown());
  // The same signal from the anchor's own thread takes effect before emit returns, so the tests
  // below need no event loop.
  emit w_.open_ldp_design();
  EXPECT_TRUE(w_.ldp_design_shown());
  w_.set_ldp_lat(u"13.5"_qs);
  emit w_.normalize_ldp_angle(u"lat"_qs);
  EXPECT_EQ(w_.ldp_lat(), q("13°30'00.0000\""));
  w_.set_ldp_name(QString());
  emit w_.ldp_field_edited();
  EXPECT_EQ(w_.ldp_preview(), u"Name is empty");
  // The name is empty, so export stops before it needs a file dialog and no answer has to be
  // queued.
  emit w_.export_ldp_definitions();
  EXPECT_TRUE(w_.log_text().endsWith(u"\n\nerror: nothing to export -- Name is empty"));
  emit w_.close_ldp_design();
  EXPECT_FALSE(w_.ldp_design_shown());
  emit w_.open_ldp_design();
  // The name is still empty: the closed dialog and the logged refusal together show that the
  // signal reached the real Create.
  emit w_.create_ldp();
  EXPECT_FALSE(w_.ldp_design_shown());
  EXPECT_TRUE(w_.log_text().endsWith(u"\n\nerror: Name is empty"));
}

// Runs export and import against a queue of prepared dialog answers and a temporary folder. An
// answer has to be queued before the call that opens the dialog.
class LdpBackups : public testing::Test {
 protected:
  void SetUp() override {
    core_.services = fakes_.services();
    w_.set_log_text(u"Ready."_qs);
  }
  fs::path file(const char* name) const { return fs::path(dir_.path()) / name; }
  void answer(const fs::path& p) {
    // An answer is the list of chosen paths; the tests queue an empty list for a cancelled dialog.
    fakes_.dialogs->answers.push_back({QString::fromStdString(p.string())});
  }
  // Takes one or more JSON objects parted by commas, wraps them into a backup file, and imports
  // that. in.json is written over at each call and the log is reset, so a test can import
  // repeatedly and compare the log from its start.
  void import_text(const std::string& members) {
    write_text(file("in.json"),
               R"({"kind": "quorvant_my_ldp_backup", "definitions": [)" + members + "]}");
    answer(file("in.json"));
    w_.set_log_text(u"Ready."_qs);
    import_ldp_definitions(w_, core_);
  }

  ferlo::test::TempDir dir_;
  test::FakeServices fakes_;
  // Also holds the record of imports that a later Create is given.
  CoreContext core_;
  MainWindowState w_;
};

TEST_F(LdpBackups, ExportAsksWhereAndWritesTheBackupOverTheChosenFile) {
  w_.set_ldp_name(QString());
  export_ldp_definitions(w_, core_);
  EXPECT_EQ(w_.log_text(), u"Ready.\n\nerror: nothing to export -- Name is empty");
  // The form is checked before the user is asked for a file, so a form that cannot be exported
  // costs no dialog.
  EXPECT_TRUE(fakes_.dialogs->calls.empty());

  // The slash and the colon cannot stay in a proposed file name: "a/b:c" is offered as
  // "a-b-c.json", while the log and the backup keep the real name.
  fill_example(w_, u"a/b:c"_qs);
  w_.set_ldp_projection_type(1);
  w_.set_log_text(u"Ready."_qs);
  fakes_.dialogs->answers.push_back({});
  export_ldp_definitions(w_, core_);
  ASSERT_EQ(fakes_.dialogs->calls.size(), 1u);
  const FileDialogRequest& r = fakes_.dialogs->calls[0].request;
  EXPECT_EQ(fakes_.dialogs->calls[0].kind, test::FakeFileDialogs::Kind::Save);
  EXPECT_EQ(r.title, u"Export LDP definition"_qs);
  ASSERT_EQ(r.filters.size(), 1u);
  EXPECT_EQ(r.filters[0].name, u"LDP definitions");
  EXPECT_EQ(r.filters[0].extensions, QStringList{u"json"_qs});
  EXPECT_EQ(r.proposed_name, u"a-b-c.json"_qs);
  EXPECT_EQ(r.start_folder, std::nullopt);
  // Export replaces what it is given, so the dialog asks first.
  EXPECT_TRUE(r.confirm_overwrite);
  // Cancelled: nothing.
  EXPECT_EQ(w_.log_text(), u"Ready.");

  // The file exists with other content, so the exact comparison below also proves that nothing of
  // the old text is left behind.
  write_text(file("old.json"), "an older backup");
  answer(file("old.json"));
  export_ldp_definitions(w_, core_);
  // The form's own numbers: 13 44 45.6 is not exactly 13.746 in binary.
  LdpDefinition d = *validate_ldp_origin(w_);
  EXPECT_EQ(d.projection_type, LdpProjection::LCC);
  // Validation leaves the description unset; export fills in the design note, so the expected
  // definition needs it too.
  d.description = "site LDP, surface +12.7 m";
  EXPECT_EQ(read_text(file("old.json")), *ldp_backup_text(d));
  EXPECT_EQ(w_.log_text(),
            QString::fromStdString("Ready.\n\nExported a/b:c to " + file("old.json").string()));
  // The form is as it was.
  EXPECT_EQ(w_.ldp_lat(), u"13 44 45.6");

  // A folder cannot be written over; it is left as it is.
  fs::create_directories(file("folder.json") / "inside");
  answer(file("folder.json"));
  w_.set_log_text(u"Ready."_qs);
  export_ldp_definitions(w_, core_);
  EXPECT_TRUE(w_.log_text().startsWith(
      QString::fromStdString("Ready.\n\nerror: cannot write " + file("folder.json").string())))
      << w_.log_text().toStdString();
  EXPECT_TRUE(fs::is_directory(file("folder.json") / "inside"));
}

TEST_F(LdpBackups, AnExportedBackupImportsBackIntoTheForm) {
  const QString name = unique("Round Trip");
  fill_example(w_, name);
  w_.set_ldp_projection_type(1);
  // Both offsets differ from the example's 10000, one with decimals and one negative, so a field
  // that is skipped or swapped on the way out or back would show.
  w_.set_ldp_false_easting(u"500123.45"_qs);
  w_.set_ldp_false_northing(u"-20"_qs);
  answer(file("trip.json"));
  export_ldp_definitions(w_, core_);
  ASSERT_TRUE(fs::exists(file("trip.json")));
  // Another form, then the import.
  fill_example(w_, u"Other"_qs);
  w_.set_ldp_projection_type(0);
  w_.set_ldp_k0(u"1.00001"_qs);
  answer(file("trip.json"));
  w_.set_log_text(u"Ready."_qs);
  import_ldp_definitions(w_, core_);
  const FileDialogRequest& r = fakes_.dialogs->calls.back().request;
  EXPECT_EQ(fakes_.dialogs->calls.back().kind, test::FakeFileDialogs::Kind::Open);
  EXPECT_EQ(r.title, u"Import LDP definitions"_qs);
  // The second filter takes files of any extension, so a backup that was renamed can still be
  // chosen.
  ASSERT_EQ(r.filters.size(), 2u);
  EXPECT_EQ(r.filters[1].extensions, QStringList{u"*"_qs});
  EXPECT_EQ(w_.ldp_name(), name);
  EXPECT_EQ(w_.ldp_projection_type(), 1);
  EXPECT_EQ(w_.ldp_lat(), q("13°44'45.6000\""));
  EXPECT_EQ(w_.ldp_lon(), q("100°31'22.8000\""));
  // k0 is written into the form with nine decimals, while the offsets below come back without
  // padding.
  EXPECT_EQ(w_.ldp_k0(), u"1.000002000");
  EXPECT_EQ(w_.ldp_false_easting(), u"500123.45");
  EXPECT_EQ(w_.ldp_false_northing(), u"-20");
  EXPECT_EQ(w_.ldp_preview(),
            u"13.74600000, 100.52300000 dd   |   +2.00 ppm   |   surface +12.72 m ellipsoidal");
  const std::string code = "my:" + name.toStdString();
  EXPECT_EQ(w_.log_text(), QString::fromStdString(
                               "Ready.\n\nImported 1 definition(s) from " +
                               file("trip.json").string() + "\n  " + code +
                               "   Lat 13°44'45.6000\"  Lon 100°31'22.8000\"  k0 1.000002000  "
                               "surface +12.7 m\n  usable now; Create saves the one in the form"));
  const CrsEntry* found = find_crs_entry(code);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->note, "site LDP, surface +12.7 m");
  // Position 0 demands that the string starts this way, and the blank after 100.523 that the
  // longitude has no more digits. The standard parallel and the origin latitude are the same
  // number, as the form has one latitude for both.
  EXPECT_EQ(found->proj.rfind("+proj=lcc +lat_1=13.746 +lat_0=13.746 +lon_0=100.523 ", 0), 0u);
}

TEST_F(LdpBackups, ExportedBytesSurviveAnotherPrettyPrinter) {
  FERLO_REQUIRE_TOOL("python3");
  // Thai letters and single quotes cover text that a JSON writer might escape in its own way.
  fill_example(w_, q("Chiang Mai เชียงใหม่ 'north'"));
  answer(file("thai.json"));
  export_ldp_definitions(w_, core_);
  std::string out;
  // Python parses the backup and prints it again. Its options fix the layout that the export must
  // have: keys in sorted order, an indent of two spaces, letters outside ASCII written as
  // themselves, and one line break at the end, which print adds.
  const std::string cmd =
      "python3 -c 'import json,sys; "
      "print(json.dumps(json.load(open(sys.argv[1], encoding=\"utf-8\")), sort_keys=True, "
      "indent=2, ensure_ascii=False))' " +
      file("thai.json").string();
  ASSERT_EQ(ferlo::test::run_command(cmd, &out), 0) << cmd;
  EXPECT_EQ(out, read_text(file("thai.json")));
}

TEST_F(LdpBackups, WhatAnImportTakesAndWhatItRefuses) {
  const std::string a = unique("Imp").toStdString();
  // Projection types in other letters, a blank second name, no k0: all read.
  import_text(R"({"name": ")" + a + R"(", "projection_type": "tmerc", "lat_origin_dd": 13.75,
                  "lon_origin_dd": 100.5},
                 {"name": "  ", "projection_type": " Lcc ", "lat_dms": "13 30",
                  "lon_dms": "100 30", "k0": "1.00001", "description": "from the office"})");
  EXPECT_TRUE(w_.log_text().startsWith(u"Ready.\n\nImported 2 definition(s) from "_qs))
      << w_.log_text().toStdString();
  EXPECT_TRUE(w_.log_text().contains(
      QString::fromStdString("\n  my:definition 2   Lat 13°30'00.0000\"  Lon 100°30'00.0000\"  "
                             "k0 1.000010000  surface +63.")));
  // Of several definitions, the first one goes into the form; the second is usable through the
  // picker alone.
  EXPECT_EQ(w_.ldp_name(), QString::fromStdString(a));
  EXPECT_EQ(w_.ldp_projection_type(), 0);
  // An absent k0 is read as 1 and an absent false easting as 0.
  EXPECT_EQ(w_.ldp_k0(), u"1.000000000");
  EXPECT_EQ(w_.ldp_false_easting(), u"0");
  const CrsEntry* second = nullptr;
  for (const CrsEntry* e : user_presets()) {
    // "my:definition 2" is a fixed name that other tests in the process could also have made live,
    // so the note is compared as well. A lookup by code alone might return another entry.
    if (e->code == "my:definition 2" && e->note == "from the office") second = e;
  }
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->proj.rfind("+proj=lcc ", 0), 0u);
  const CrsEntry* first = find_crs_entry("my:" + a);
  ASSERT_NE(first, nullptr);
  // A definition without a description gets this note with its surface height; one that has a
  // description keeps it as its note, as "from the office" above.
  EXPECT_EQ(first->note, "imported LDP, surface +0.0 m");

  // Refusals name the definition and add nothing, not even the good one before it.
  struct Case {
    std::string second;
    std::string error;
  };
  const std::string b = unique("Good").toStdString();
  // Null is not the same as absent: a missing k0 becomes 1, but "k0": null is refused. The type is
  // reported in capitals, UTM for "utm". In the last row \t is a JSON escape that becomes a real
  // tab, and since such a name cannot be printed, the message counts the definition instead.
  const std::vector<Case> cases = {
      {R"({"name": "Site U", "projection_type": "utm", "lat_origin_dd": 1, "lon_origin_dd": 1})",
       "Site U: unknown projection type UTM"},
      {R"({"name": "Site K", "k0": "abc", "lat_origin_dd": 1, "lon_origin_dd": 1})",
       "Site K: k0 is not a number: \"abc\""},
      {R"({"name": "Site N", "k0": null, "lat_origin_dd": 1, "lon_origin_dd": 1})",
       "Site N: k0 is not a number: null"},
      {R"({"name": "Site B", "false_easting": true, "lat_origin_dd": 1, "lon_origin_dd": 1})",
       "Site B: false_easting is not a number: true"},
      {R"({"name": "Tab\there", "lat_origin_dd": 1, "lon_origin_dd": 1})",
       "definition 2: the name holds a tab"},
  };
  for (const Case& c : cases) {
    // A name of its own in the form shows afterwards whether a refused file changed it.
    fill_example(w_, u"Kept"_qs);
    import_text(R"({"name": ")" + b + R"(", "lat_origin_dd": 1, "lon_origin_dd": 1}, )" + c.second);
    const std::string want = "Ready.\n\nerror: " + file("in.json").string() + ": " + c.error;
    // Compares just the start, since some messages go on after the part given in the table.
    EXPECT_EQ(w_.log_text().toStdString().substr(0, want.size()), want) << c.error;
    EXPECT_EQ(w_.ldp_name(), u"Kept");
    EXPECT_EQ(live_count("my:" + b), 0u) << c.error;
  }
  // A cancelled dialog does nothing.
  fakes_.dialogs->answers.push_back({});
  w_.set_log_text(u"Ready."_qs);
  import_ldp_definitions(w_, core_);
  EXPECT_EQ(w_.log_text(), u"Ready.");
  // Trailing zeros and a bare decimal point are dropped, so 10000 stays a whole number. 0.00004 is
  // too small for the decimals shown and comes out as 0, with no "0.0000" and no sign.
  EXPECT_EQ(offset_field_text(10000), u"10000");
  EXPECT_EQ(offset_field_text(500123.45), u"500123.45");
  EXPECT_EQ(offset_field_text(0.00004), u"0");
  EXPECT_EQ(proposed_backup_name(u"Metro Station A"_qs), u"Metro Station A.json");
}

// An import, then Create with saving on, in a home of its own.
class LdpImportThenCreate : public LdpBackups {
 protected:
  // Hands Create the same import record that the import filled. That is how Create can tell an
  // imported definition still waiting to be saved from a name that is already taken.
  void create() {
    open_crs_picker(w_, u"r-to"_qs);
    open_ldp_design(w_);
    w_.set_log_text(u"Ready."_qs);
    create_ldp(w_, *core_.ldp_imports);
  }
  size_t lines_with(const std::string& code) const {
    if (!fs::exists(home_.presets())) return 0;
    size_t n = 0;
    std::istringstream in(read_text(home_.presets()));
    // The tab after the code ends the match, so "my:Site" does not count a line for "my:Site B".
    for (std::string line; std::getline(in, line);) n += line.rfind(code + "\t", 0) == 0 ? 1 : 0;
    return n;
  }
  // Needed beside the temporary folder because Create writes to the presets file of the home
  // directory.
  ferlo::test::TempHome home_;
};

TEST_F(LdpImportThenCreate, CreateSavesTheImportedDefinitionOnce) {
  // An origin that the form's seconds with four decimals cannot show exactly.
  const std::string name = unique("Imported Site").toStdString();
  const std::string code = "my:" + name;
  // 13.74612345678 is shown as 13°44'46.0444", which reads back as about 13.74612344, some
  // 0.00000001 degrees off. Create therefore has to recognise the form as the imported definition
  // and save the imported numbers, not the rounded ones.
  import_text(R"({"name": ")" + name + R"(", "lat_origin_dd": 13.74612345678,
                  "lon_origin_dd": 100.52398765432, "k0": 1.0000025, "false_easting": 5000.5,
                  "description": "from the office"})");
  // An import makes definitions usable but writes nothing to the presets file.
  ASSERT_FALSE(fs::exists(home_.presets()));
  const CrsEntry* imported = find_crs_entry(code);
  ASSERT_NE(imported, nullptr);
  ASSERT_TRUE(w_.ldp_save_for_reuse());
  create();
  EXPECT_TRUE(w_.log_text().contains(QString::fromStdString("  saved to " + home_.presets())))
      << w_.log_text().toStdString();
  EXPECT_FALSE(w_.ldp_design_shown());
  EXPECT_EQ(w_.reproject_to(), QString::fromStdString(code));
  // The definition as the import made it usable, once, and no second live preset beside it.
  EXPECT_EQ(read_text(home_.presets()), code + "\t" + name + "\tfrom the office\t" +
                                            imported->proj + "\t" + imported->wkt + "\n");
  EXPECT_EQ(live_count(code), 1u);

  // Saved now: a second Create of the same form meets its line in the file.
  create();
  EXPECT_TRUE(w_.log_text().startsWith(QString::fromStdString(
      "Ready.\n\nerror: " + code + " already exists. Pick another name, or edit ")))
      << w_.log_text().toStdString();
  EXPECT_TRUE(w_.ldp_design_shown());
  EXPECT_EQ(lines_with(code), 1u);
}

TEST_F(LdpImportThenCreate, AnotherDefinitionUnderTheImportedNameIsRefused) {
  const std::string name = unique("Imported Twin").toStdString();
  const std::string code = "my:" + name;
  struct Case {
    const char16_t* field;
    QString value;
  };
  // Each case changes one field after the import, so a comparison in Create that left out that
  // field would let the case through.
  const Case cases[] = {
      {u"k0", u"1.000001"_qs}, {u"lat", u"13.6"_qs}, {u"fe", u"1"_qs}, {u"type", u"1"_qs}};
  for (const Case& c : cases) {
    // The first pass makes the definition live. Later passes bring the same one again, which adds
    // no entry but fills the form afresh, undoing the change of the case before.
    import_text(R"({"name": ")" + name + R"(", "lat_origin_dd": 13.5, "lon_origin_dd": 100.5})");
    const QString field = QString::fromUtf16(c.field);
    if (field == u"k0") w_.set_ldp_k0(c.value);
    if (field == u"lat") w_.set_ldp_lat(c.value);
    if (field == u"fe") w_.set_ldp_false_easting(c.value);
    if (field == u"type") w_.set_ldp_projection_type(c.value.toInt());
    create();
    EXPECT_TRUE(w_.log_text().startsWith(
        QString::fromStdString("Ready.\n\nerror: " + code + " already exists.")))
        << field.toStdString() << ": " << w_.log_text().toStdString();
    // The refusal must come before writing: the changed definition shares its code with a live one
    // and would give the code two meanings.
    EXPECT_EQ(lines_with(code), 0u) << field.toStdString();
  }
}

// A code means what its picker row shows: an import never puts a second definition under a
// code that already has one. The same definition again adds nothing; another one is refused by
// name, with nothing of the file added, and waits in the form to be renamed.
TEST_F(LdpImportThenCreate, AnImportNeverMakesACodeMeanAnotherDefinition) {
  const std::string name = unique("SiteA").toStdString();
  const std::string code = "my:" + name;
  // The two definitions share name and origin and differ in k0 and false easting, so the clash has
  // to be found from the numbers.
  const std::string saved_one = R"({"name": ")" + name +
                                R"(", "lat_origin_dd": 13.5, "lon_origin_dd": 100.5,
                                   "false_easting": 20000})";
  const std::string other_one = R"({"name": ")" + name +
                                R"(", "lat_origin_dd": 13.5, "lon_origin_dd": 100.5,
                                   "k0": 1.00005, "false_easting": 50000})";
  import_text(saved_one);
  ASSERT_EQ(live_count(code), 1u);
  const CrsEntry* usable = find_crs_entry(code);
  ASSERT_NE(usable, nullptr);
  // A copy of the text, to be compared after the refused imports with whatever the code leads to
  // then.
  const std::string proj = usable->proj;
  // The blanks around the value keep 20000 from matching inside a longer number.
  ASSERT_NE(proj.find(" +x_0=20000 "), std::string::npos) << proj;

  // The very same definition: no second row, and the log says it is usable already.
  import_text(saved_one);
  EXPECT_EQ(live_count(code), 1u);
  EXPECT_TRUE(w_.log_text().contains(QString::fromStdString(
      "\n  " + code +
      "   Lat 13°30'00.0000\"  Lon 100°30'00.0000\"  k0 1.000000000  surface "
      "+0.0 m   already usable\n")))
      << w_.log_text().toStdString();

  // Another definition under the name: refused by name, nothing of the file added (not even a
  // good definition before it), the code still means what it meant.
  const std::string good = unique("Before Twin").toStdString();
  const std::string refusal = "Ready.\n\nerror: " + file("in.json").string() + ": " + name + ": " +
                              code +
                              " is already defined differently; rename it in the form, then Create";
  // The second file puts a good definition before the clashing one, to show that the whole file is
  // checked before anything is added.
  const std::vector<std::string> files = {
      other_one,
      R"({"name": ")" + good + R"(", "lat_origin_dd": 1, "lon_origin_dd": 1}, )" + other_one,
  };
  for (const std::string& members : files) {
    fill_example(w_, u"Kept"_qs);
    import_text(members);
    EXPECT_EQ(w_.log_text().toStdString(), refusal);
    EXPECT_EQ(live_count(code), 1u);
    EXPECT_EQ(live_count("my:" + good), 0u);
    EXPECT_EQ(find_crs_entry(code)->proj, proj);
    // The form holds the refused definition, so that renaming it there and Create keep it.
    EXPECT_EQ(w_.ldp_name(), QString::fromStdString(name));
    EXPECT_EQ(w_.ldp_k0(), u"1.000050000");
    EXPECT_EQ(w_.ldp_false_easting(), u"50000");
  }
  // In other letters the code is the same one; and two different definitions under one name
  // in one file are refused alike.
  const std::string lower = QString::fromStdString(name).toLower().toStdString();
  // The numbers are those of the first definition and only the letters of the name differ, yet it
  // is refused as different: the code is matched without regard to case, but the name still has to
  // be the same.
  import_text(R"({"name": ")" + lower +
              R"(", "lat_origin_dd": 13.5, "lon_origin_dd": 100.5, "false_easting": 20000})");
  EXPECT_TRUE(w_.log_text().endsWith(QString::fromStdString(
      ": my:" + lower + " is already defined differently; rename it in the form, then Create")))
      << w_.log_text().toStdString();
  // The count is case-sensitive, so it would find an entry added under the lower-case code.
  EXPECT_EQ(live_count("my:" + lower), 0u);
  const std::string pair = unique("Twice").toStdString();
  // Neither definition is live when the file is read, so the clash shows only if each one is also
  // compared with those before it in the same file. The form then holds the refused second one,
  // with false easting 2.
  import_text(R"({"name": ")" + pair + R"(", "lat_origin_dd": 1, "lon_origin_dd": 1,
                  "false_easting": 1}, {"name": ")" +
              pair + R"(", "lat_origin_dd": 1, "lon_origin_dd": 1, "false_easting": 2})");
  EXPECT_TRUE(w_.log_text().endsWith(QString::fromStdString(
      ": my:" + pair + " is already defined differently; rename it in the form, then Create")))
      << w_.log_text().toStdString();
  EXPECT_EQ(live_count("my:" + pair), 0u);
  EXPECT_EQ(w_.ldp_false_easting(), u"2");
  // The same definition twice in one file is one row.
  const std::string same = unique("Same Twice").toStdString();
  import_text(R"({"name": ")" + same + R"(", "lat_origin_dd": 1, "lon_origin_dd": 1},
                 {"name": ")" +
              same + R"(", "lat_origin_dd": 1, "lon_origin_dd": 1})");
  EXPECT_EQ(live_count("my:" + same), 1u);
  // The second copy meets the first as already usable, so its row carries the mark although the
  // file brought the definition in itself.
  EXPECT_TRUE(
      w_.log_text().endsWith(u"already usable\n  usable now; Create saves the one in the form"))
      << w_.log_text().toStdString();

  // Renamed in the form, Create saves the refused definition under its new name.
  import_text(other_one);
  const QString renamed = unique("SiteA renamed");
  w_.set_ldp_name(renamed);
  create();
  const CrsEntry* kept = find_crs_entry("my:" + renamed.toStdString());
  ASSERT_NE(kept, nullptr) << w_.log_text().toStdString();
  // The k0 and easting of the refused definition reach the saved preset, not those of the
  // definition that holds the old name.
  EXPECT_NE(kept->proj.find(" +k=1.000050000 +x_0=50000 "), std::string::npos) << kept->proj;
  EXPECT_EQ(lines_with("my:" + renamed.toStdString()), 1u);
}

// What an import of definitions equal to ones already there says of Create: that it saves the
// one in the form only while it does; a saved one is said to be saved, and Create refuses it.
TEST_F(LdpImportThenCreate, AReimportSaysOnlyWhatCreateWillDo) {
  // The cast to int makes std::to_string write 20000; for a double it would write 20000.000000.
  const auto member = [](const std::string& name, double fe) {
    return R"({"name": ")" + name + R"(", "lat_origin_dd": 13.5, "lon_origin_dd": 100.5,
               "false_easting": )" +
           std::to_string(static_cast<int>(fe)) + "}";
  };
  // The definitions in this test share origin and k0, so their rows differ in the name and in the
  // mark at the end: none for a new one, "already usable" for a live one, "already saved" for one
  // in the file.
  const auto row = [](const std::string& name, const char* after) {
    return "\n  my:" + name +
           "   Lat 13°30'00.0000\"  Lon 100°30'00.0000\"  k0 1.000000000  surface +0.0 m" + after;
  };
  const std::string saved = unique("Saved SiteA").toStdString();
  import_text(member(saved, 20000));
  create();
  ASSERT_TRUE(w_.log_text().contains(QString::fromStdString("  saved to " + home_.presets())))
      << w_.log_text().toStdString();
  const auto heading = [&](int n) {
    return "Ready.\n\nImported " + std::to_string(n) + " definition(s) from " +
           file("in.json").string();
  };

  // The saved one alone: saved and usable, and Create refuses its name.
  import_text(member(saved, 20000));
  EXPECT_EQ(w_.log_text().toStdString(),
            heading(1) + row(saved, "   already saved") + "\n  already saved and usable");
  create();
  EXPECT_TRUE(w_.log_text().startsWith(
      QString::fromStdString("Ready.\n\nerror: my:" + saved + " already exists.")))
      << w_.log_text().toStdString();
  EXPECT_EQ(lines_with("my:" + saved), 1u);

  // The saved one in the form, a new one after it: the new one is usable, the form's is saved.
  const std::string fresh = unique("Fresh SiteB").toStdString();
  // The first definition goes into the form, so the order in the file decides what the last log
  // line may say about Create. Here the form holds the saved one, and the next import turns the
  // order round.
  import_text(member(saved, 20000) + ", " + member(fresh, 1000));
  EXPECT_EQ(w_.log_text().toStdString(),
            heading(2) + row(saved, "   already saved") + row(fresh, "") +
                "\n  usable now; the one in the form is already saved");
  // A new one in the form: Create saves it, as before.
  const std::string third = unique("Fresh SiteC").toStdString();
  import_text(member(third, 1000) + ", " + member(saved, 20000));
  EXPECT_EQ(w_.log_text().toStdString(), heading(2) + row(third, "") +
                                             row(saved, "   already saved") +
                                             "\n  usable now; Create saves the one in the form");
  // Imported again before any Create: still unsaved, so Create still saves it.
  import_text(member(third, 1000));
  EXPECT_EQ(w_.log_text().toStdString(), heading(1) + row(third, "   already usable") +
                                             "\n  usable now; Create saves the one in the form");
  // Importing the same definition again did not cancel its waiting state, so Create still writes
  // its line.
  create();
  EXPECT_EQ(lines_with("my:" + third), 1u) << w_.log_text().toStdString();

  // Made usable by Create without saving: usable, not saved, and no word of Create.
  const std::string unsaved = unique("Unsaved SiteD").toStdString();
  open_crs_picker(w_, u"r-to"_qs);
  open_ldp_design(w_);
  w_.set_ldp_name(QString::fromStdString(unsaved));
  w_.set_ldp_lat(u"13.5"_qs);
  w_.set_ldp_lon(u"100.5"_qs);
  w_.set_ldp_k0(u"1"_qs);
  w_.set_ldp_false_easting(u"500"_qs);
  w_.set_ldp_false_northing(u"0"_qs);
  w_.set_ldp_projection_type(0);
  // Makes the preset live through Create alone: it is in neither the presets file nor the record
  // of imports.
  w_.set_ldp_save_for_reuse(false);
  create_ldp(w_, *core_.ldp_imports);
  ASSERT_TRUE(w_.log_text().contains(u"\n  not saved\n")) << w_.log_text().toStdString();
  // Saving is switched on again, so the missing words about Create in the next log cannot be put
  // down to the switch being off.
  w_.set_ldp_save_for_reuse(true);
  import_text(member(unsaved, 500));
  EXPECT_EQ(w_.log_text().toStdString(),
            heading(1) + row(unsaved, "   already usable") + "\n  usable now");
}

TEST(LdpFormLimits, ANameWhoseCodeIsLongerThanAFieldIsRefused) {
  MainWindowState w;
  // The limit is on the code, which is "my:" and the name. 32764 letters and 3 make 32767, which
  // just fits; one letter more makes 32768 and is refused.
  fill_example(w, QString(32767 - 3, u'n'));
  EXPECT_TRUE(validate_ldp_origin(w).ok());
  fill_example(w, QString(32767 - 2, u'n'));
  const Result<LdpDefinition> d = validate_ldp_origin(w);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(),
            "the name makes a code of 32768 characters, more than the 32767 a field "
            "can show");
}

TEST_F(LdpImportThenCreate, ANameLongerThanAFieldIsRefusedWithTheFile) {
  const std::string good = unique("Before Long").toStdString();
  fill_example(w_, u"Kept"_qs);
  import_text(R"({"name": ")" + good + R"(", "lat_origin_dd": 1, "lon_origin_dd": 1},
                 {"name": ")" +
              std::string(40000, 'n') + R"(", "lat_origin_dd": 1,
                  "lon_origin_dd": 1})");
  // The limit is applied here to the name as it stands in the file, so the message says 40000 and
  // not 40003. The definition is given by its number, as a name of that length would swamp the
  // log.
  EXPECT_EQ(w_.log_text().toStdString(),
            "Ready.\n\nerror: " + file("in.json").string() +
                ": definition 2: its \"name\" holds 40000 characters, more than the 32767 a field "
                "can show");
  // Unlike a clash of definitions, which is put into the form to be renamed, this refusal leaves
  // the form alone.
  EXPECT_EQ(w_.ldp_name(), u"Kept");
  EXPECT_EQ(live_count("my:" + good), 0u);
}

}  // namespace
}  // namespace ferlo::gui
