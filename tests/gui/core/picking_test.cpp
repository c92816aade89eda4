// The browse buttons' handler and the CRS picker's handlers, with fake dialogs and real folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bin/gui/crs_picker.hpp"
#include "bin/gui/file_picking.hpp"
#include "bin/gui/startup.hpp"
#include "support/fakes.hpp"
#include "support/print.hpp"

namespace ferlo::gui {
namespace {

namespace fs = std::filesystem;
using Kind = test::FakeFileDialogs::Kind;

// Expected folders are compared as plain text, so a path that names the same folder in another
// spelling counts as a difference.
QString text(const fs::path& p) { return QString::fromStdString(p.string()); }

// "name: ext ext | name: ext" for a filter list.
std::string filters_text(const std::vector<FileFilter>& filters) {
  std::string out;
  for (const FileFilter& f : filters) {
    // The separator goes before each filter except the first, so an empty list gives an empty
    // string and no " | " is left at the end.
    if (!out.empty()) out += " | ";
    out += f.name.toStdString();
    out += ':';
    for (const QString& e : f.extensions) {
      out += ' ';
      out += e.toStdString();
    }
  }
  return out;
}

// These are expected values in the form filters_text builds: {"LAS / LAZ", {las, laz}} and {"All
// files", {*}} become "LAS / LAZ: las laz | All files: *". The order of filters and of extensions
// is part of what is compared.
constexpr const char* kPointCloud = "LAS / LAZ: las laz | All files: *";
constexpr const char* kCopc = "COPC (.copc.laz): laz | All files: *";
constexpr const char* kGrid = "Geoid grid: gtx tif tiff ggf | All files: *";
constexpr const char* kOrtho = "GeoTIFF orthomosaic: tif tiff | All files: *";
constexpr const char* kOutput = "LAZ - compressed (recommended): laz | LAS - uncompressed: las";
constexpr const char* kThinOutput =
    "LAZ - compressed (recommended): laz | LAS - uncompressed: las | CSV - E,N,Z text: csv";

// Gives each test its own folder tree, fake services and core. The tests change the fakes after
// SetUp and expect the next pick to see it, so core_ has to go on using the same fake objects as
// fakes_.
class Picking : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folders.
    // work() is built from root_, so this has to be set before anything below.
    root_ = fs::temp_directory_path() / ("ferlo-pick-" + std::to_string(::getpid()));
    // A run that ended before TearDown may have left files under the same id, and several tests
    // depend on a folder being absent or empty.
    fs::remove_all(root_);
    fs::create_directories(work() / "scan");
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "exe");
    // The per-user folder is looked up under HOME, so pointing it at an empty folder keeps the
    // real user's grids out of the results.
    fakes_.env->vars["HOME"] = (root_ / "home").string();
    // Relative field text is resolved against this folder: "scan/a.las" becomes work()/scan/a.las.
    fakes_.platform->working = work();
    fakes_.platform->exe_folder = root_ / "exe";
    core_.services = fakes_.services();
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path work() const { return root_ / "work"; }
  // Needs at least one recorded call, since back() on an empty container is undefined. The
  // reference is meant for use before the next pick, which may add a call and move the stored
  // ones.
  const test::FakeFileDialogs::Call& last_call() const { return fakes_.dialogs->calls.back(); }
  // Queues the answer for one dialog, so it must come before the pick that takes it. An empty
  // entry in place of the path stands for a cancelled dialog.
  void answer(const QString& path) { fakes_.dialogs->answers.push_back({path}); }
  void pick(MainWindowState& w, const QString& key) { pick_path(w, core_, key); }

  fs::path root_;
  test::FakeServices fakes_;
  CoreContext core_;
};

TEST_F(Picking, EveryFileKeyOpensItsDialogAndWritesItsField) {
  struct Case {
    const char* key;
    const char* property;
    Kind kind;
    const char* filters;
  };
  const Case cases[] = {
      {"h-geoid", "adjust_geoid", Kind::Open, kGrid},
      {"s-geoid", "settings_geoid", Kind::Open, kGrid},
      {"c-ortho", "colorize_ortho", Kind::Open, kOrtho},
      {"h-input", "adjust_input", Kind::Open, kPointCloud},
      {"r-input", "reproject_input", Kind::Open, kPointCloud},
      {"c-input", "colorize_input", Kind::Open, kPointCloud},
      {"t-input", "thin_input", Kind::Open, kPointCloud},
      {"cl-input", "classify_input", Kind::Open, kPointCloud},
      {"i-input", "index_input", Kind::Open, kPointCloud},
      {"v-input", "view_file", Kind::Open, kCopc},
      {"h-output", "adjust_output", Kind::Save, kOutput},
      {"r-output", "reproject_output", Kind::Save, kOutput},
      {"c-output", "colorize_output", Kind::Save, kOutput},
      {"t-output", "thin_output", Kind::Save, kThinOutput},
      {"cl-output", "classify_output", Kind::Save, kOutput},
      {"i-output", "index_output", Kind::Save, kOutput},
      {"m-output", "merge_output", Kind::Save, kOutput},
  };
  // Only the folder exists; old.las is never created. The start folder therefore depends on the
  // parent of the field's text and not on the file itself.
  const QString old = text(work() / "scan" / "old.las");
  for (const Case& c : cases) {
    MainWindowState w;
    w.setProperty(c.property, old);
    // The same .laz path answers each dialog, those for grids and images included: the chosen path
    // is written as it comes, with no check of its extension or of whether it exists.
    answer(u"/chosen/pick.laz"_qs);
    pick(w, QString::fromLatin1(c.key));
    ASSERT_FALSE(fakes_.dialogs->calls.empty()) << c.key;
    const auto& call = last_call();
    EXPECT_EQ(call.kind, c.kind) << c.key;
    EXPECT_EQ(filters_text(call.request.filters), c.filters) << c.key;
    EXPECT_EQ(call.request.start_folder, text(work() / "scan")) << c.key;
    // No title or name of its own, and no question of the dialog's own about replacing a file.
    EXPECT_FALSE(call.request.title) << c.key;
    EXPECT_FALSE(call.request.proposed_name) << c.key;
    EXPECT_FALSE(call.request.confirm_overwrite) << c.key;
    EXPECT_EQ(w.property(c.property).toString(), u"/chosen/pick.laz") << c.key;
  }
  // One dialog per key in total, so no key opened a second one.
  EXPECT_EQ(fakes_.dialogs->calls.size(), std::size(cases));
}

TEST_F(Picking, TheCrsKeysOpenThePickerAndNoDialog) {
  struct Case {
    const char* key;
    const char16_t* title;
  };
  const Case cases[] = {{"h-crs", u"Projection of the point cloud"},
                        {"s-crs", u"Default CRS for new jobs"},
                        {"r-from", u"Reproject from"},
                        {"r-to", u"Reproject to"}};
  for (const Case& c : cases) {
    MainWindowState w;
    // Starting with old words lets the check below tell a query that was cleared from one that was
    // empty all along.
    w.set_crs_picker_query(u"old words"_qs);
    // Records the change signals in the order they arrive. "shown" has to be last, so that the
    // picker appears with its target, title, query and results already in place; a repeated signal
    // would fail the comparison too.
    QStringList order;
    QObject::connect(&w, &MainWindowState::crs_picker_target_changed,
                     [&] { order << u"target"_qs; });
    QObject::connect(&w, &MainWindowState::crs_picker_title_changed, [&] { order << u"title"_qs; });
    QObject::connect(&w, &MainWindowState::crs_picker_query_changed, [&] { order << u"query"_qs; });
    QObject::connect(&w, &MainWindowState::crs_picker_results_changed,
                     [&] { order << u"results"_qs; });
    QObject::connect(&w, &MainWindowState::crs_picker_shown_changed, [&] { order << u"shown"_qs; });
    pick(w, QString::fromLatin1(c.key));
    EXPECT_TRUE(fakes_.dialogs->calls.empty()) << c.key;
    EXPECT_TRUE(w.crs_picker_shown()) << c.key;
    EXPECT_EQ(w.crs_picker_target(), QString::fromLatin1(c.key));
    EXPECT_EQ(w.crs_picker_title(), QString::fromUtf16(c.title));
    EXPECT_EQ(w.crs_picker_query(), u"");
    // An empty query matches everything, so the picker opens on the full list.
    EXPECT_EQ(w.crs_picker_results(), crs_result_lines(QString()));
    EXPECT_EQ(order,
              (QStringList{u"target"_qs, u"title"_qs, u"query"_qs, u"results"_qs, u"shown"_qs}))
        << c.key;
  }
}

TEST_F(Picking, KeysMatchExactly) {
  // Near misses of real keys: other case, a trailing blank, no text and an unknown prefix. Keys
  // are neither trimmed nor case-folded, and one that matches nothing opens neither the picker nor
  // a dialog.
  for (const QString& key : {u"H-INPUT"_qs, u"h-input "_qs, u""_qs, u"x-input"_qs, u"H-crs"_qs}) {
    MainWindowState w;
    pick(w, key);
    EXPECT_FALSE(w.crs_picker_shown()) << key.toStdString();
  }
  EXPECT_TRUE(fakes_.dialogs->calls.empty());
}

TEST_F(Picking, StartFolders) {
  const QString scan = text(work() / "scan");
  struct Case {
    const char* what;
    const char* key;
    const char* field_property;
    QString field;
    const char* paired_property;
    QString paired;
    // Empty means the request carries no start folder at all, which differs from an empty string.
    std::optional<QString> start;
  };
  // The field's own folder is tried first, then the folder of the paired input, and a folder
  // counts only if it exists. For example "site.laz" has no folder, so the output's dialog starts
  // in the folder of scan/in.las; with work()/x.laz in the field, work() is used although the
  // input names scan.
  const Case cases[] = {
      {"the field's parent", "h-input", "adjust_input", scan + u"/a.las"_qs, nullptr, {}, scan},
      {"blanks around the field",
       "h-input",
       "adjust_input",
       u"  "_qs + scan + u"/a.las\t"_qs,
       nullptr,
       {},
       scan},
      {"a relative field, made absolute",
       "h-input",
       "adjust_input",
       u"scan/a.las"_qs,
       nullptr,
       {},
       scan},
      {"a bare name has no folder",
       "h-input",
       "adjust_input",
       u"site.las"_qs,
       nullptr,
       {},
       std::nullopt},
      {"a missing folder",
       "h-input",
       "adjust_input",
       text(work() / "gone" / "a.las"),
       nullptr,
       {},
       std::nullopt},
      {"an empty field", "c-ortho", "colorize_ortho", u""_qs, nullptr, {}, std::nullopt},
      {"an output falls back to its input", "h-output", "adjust_output", u"site.laz"_qs,
       "adjust_input", scan + u"/in.las"_qs, scan},
      {"an output's own folder first", "i-output", "index_output", text(work() / "x.laz"),
       "index_input", scan + u"/in.las"_qs, text(work())},
      {"an input without a folder gives none", "t-output", "thin_output", u""_qs, "thin_input",
       u"in.las"_qs, std::nullopt},
      {"the input's folder must exist", "cl-output", "classify_output", u""_qs, "classify_input",
       text(work() / "gone" / "in.las"), std::nullopt},
  };
  for (const Case& c : cases) {
    MainWindowState w;
    w.setProperty(c.field_property, c.field);
    // Rows without a paired field hold a null name here, which must not reach setProperty.
    if (c.paired_property) w.setProperty(c.paired_property, c.paired);
    fakes_.dialogs->answers.push_back({});  // cancel
    pick(w, QString::fromLatin1(c.key));
    EXPECT_EQ(last_call().request.start_folder, c.start) << c.what;
    // A cancelled dialog changes nothing.
    EXPECT_EQ(w.property(c.field_property).toString(), c.field) << c.what;
  }
}

TEST_F(Picking, TheMergeOutputFallsBackToTheFirstListedFile) {
  MainWindowState w;
  // With no files listed and an empty output there is nothing to take a folder from.
  pick(w, u"m-output"_qs);
  EXPECT_FALSE(last_call().request.start_folder);
  // Both listed files need a folder that exists. Otherwise the first could win merely because the
  // second was unusable, and the order of the list would not be tested.
  fs::create_directories(work() / "other");
  w.set_merge_file_list({text(work() / "scan" / "a.laz"), text(work() / "other" / "b.laz")});
  pick(w, u"m-output"_qs);
  EXPECT_EQ(last_call().request.start_folder, text(work() / "scan"));
}

// Builds up the candidate folders from the weakest to the strongest within one test. Each step
// leaves the earlier folders in place, so a changed result shows that the new one ranks higher.
TEST_F(Picking, TheGridFallback) {
  const fs::path mine = root_ / "home" / ".ferlo" / "geoid";
  MainWindowState w;
  // No answer is queued, so a pick leaves the field as it was and the same window can be asked
  // again after each change on disk.
  auto start = [&] {
    pick(w, u"h-geoid"_qs);
    return last_call().request.start_folder;
  };
  // Nothing anywhere: no start folder.
  EXPECT_FALSE(start());
  // The working folder's tgm2017, then its geoid, in their canonical form.
  fs::create_directories(work() / "tgm2017");
  // The temporary folder may be reached through a symbolic link, in which case the plain and the
  // canonical path differ as text. canonical() throws for a missing path, so the folder has to be
  // created first.
  EXPECT_EQ(start(), text(fs::canonical(work() / "tgm2017")));
  fs::create_directories(work() / "geoid");
  EXPECT_EQ(start(), text(fs::canonical(work() / "geoid")));
  // Beside the program comes before the working folder; an empty per-user folder is passed by.
  fs::create_directories(mine);
  fs::create_directories(root_ / "exe" / "tgm2017");
  // Unlike the working folder's candidates, those beside the program are expected exactly as the
  // fake platform gives them, with no canonical form.
  EXPECT_EQ(start(), text(root_ / "exe" / "tgm2017"));
  fs::create_directories(root_ / "exe" / "geoid");
  EXPECT_EQ(start(), text(root_ / "exe" / "geoid"));
  // The per-user folder as soon as it holds anything.
  std::ofstream(mine / "tgm2017.gtx") << "x";
  EXPECT_EQ(start(), text(mine));
  // The settings' grid field uses the same fallback as the adjust field.
  pick(w, u"s-geoid"_qs);
  EXPECT_EQ(last_call().request.start_folder, text(mine));
  // The field's own folder wins over the fallback.
  w.set_adjust_geoid(text(work() / "scan" / "g.gtx"));
  EXPECT_EQ(start(), text(work() / "scan"));
  // Without a home folder the per-user folder is not known.
  fakes_.env->vars.erase("HOME");
  // The field still names scan, which would win again and hide the effect of the missing HOME.
  w.set_adjust_geoid(QString());
  // The per-user folder still holds its file, but without HOME it is not found, so the next
  // candidate is taken.
  EXPECT_EQ(start(), text(root_ / "exe" / "geoid"));
  // Other fields have no grid fallback.
  pick(w, u"c-ortho"_qs);
  EXPECT_FALSE(last_call().request.start_folder);
}

TEST_F(Picking, AChosenInputProposesAnOutputOnlyIntoAnEmptyField) {
  struct Case {
    const char* key;
    const char* input_property;
    const char* output_property;
    const char16_t* chosen;
    // Matters only for the thin rows: preset 1 proposes .csv, while 0 and 2 propose .laz.
    int thin_preset;
    const char16_t* output_before;
    const char16_t* output_after;
  };
  // The last extension is dropped, then the job's suffix and the output extension are added:
  // "a.b.laz" gives "a.b_coloured.laz". A leading dot starts no extension, so ".hidden" stays
  // whole. Indexing adds ".copc.laz" to what is left, which turns "site.copc.laz" into
  // "site.copc.copc.laz". A path with no file name, such as "D:\", uses "output". Backslashes
  // separate folders here whatever the platform.
  const Case cases[] = {
      {"h-input", "adjust_input", "adjust_output", u"D:\\scan\\site.las", 0, u"",
       u"D:\\scan\\site_adjusted.laz"},
      {"r-input", "reproject_input", "reproject_output", u"D:\\scan\\site.las", 0, u"",
       u"D:\\scan\\site_reprojected.laz"},
      {"c-input", "colorize_input", "colorize_output", u"/data/a.b.laz", 0, u"",
       u"/data/a.b_coloured.laz"},
      {"t-input", "thin_input", "thin_output", u"D:\\scan\\.hidden", 0, u"",
       u"D:\\scan\\.hidden_thinned.laz"},
      {"t-input", "thin_input", "thin_output", u"D:\\scan\\site.las", 1, u"",
       u"D:\\scan\\site_thinned.csv"},
      {"t-input", "thin_input", "thin_output", u"D:\\scan\\site.las", 2, u"",
       u"D:\\scan\\site_thinned.laz"},
      {"cl-input", "classify_input", "classify_output", u"site.las", 0, u"",
       u"site_classified.laz"},
      {"i-input", "index_input", "index_output", u"site.copc.laz", 0, u"", u"site.copc.copc.laz"},
      {"i-input", "index_input", "index_output", u"D:\\scan\\site.laz", 0, u"",
       u"D:\\scan\\site.copc.laz"},
      {"i-input", "index_input", "index_output", u"D:\\", 0, u"", u"D:\\output.copc.laz"},
      // Any text, blanks included, is the user's.
      {"h-input", "adjust_input", "adjust_output", u"D:\\scan\\site.las", 0, u" ", u" "},
      {"i-input", "index_input", "index_output", u"D:\\scan\\site.las", 0, u"mine.copc.laz",
       u"mine.copc.laz"},
  };
  for (const Case& c : cases) {
    MainWindowState w;
    // Has to be set before the pick, because the proposed extension is worked out from it at that
    // moment.
    w.set_thin_preset(c.thin_preset);
    w.setProperty(c.output_property, QString::fromUtf16(c.output_before));
    QStringList writes;
    QObject::connect(&w, &MainWindowState::adjust_output_changed, [&] { writes << u"out"_qs; });
    QObject::connect(&w, &MainWindowState::adjust_input_changed, [&] { writes << u"in"_qs; });
    answer(QString::fromUtf16(c.chosen));
    pick(w, QString::fromLatin1(c.key));
    EXPECT_EQ(w.property(c.input_property).toString(), QString::fromUtf16(c.chosen)) << c.key;
    EXPECT_EQ(w.property(c.output_property).toString(), QString::fromUtf16(c.output_after))
        << c.key << " " << QString::fromUtf16(c.chosen).toStdString();
    // Just the first row gets here. The other h-input row has a blank in its output, which counts
    // as text, so no output is proposed there.
    if (QString::fromLatin1(c.key) == u"h-input" && QStringView(c.output_before).isEmpty()) {
      EXPECT_EQ(writes, (QStringList{u"out"_qs, u"in"_qs}));  // the output first
    }
  }
  // The settings' extension, as stored.
  GuiSettings las;
  // The chosen file is a .laz and the proposal still ends in .las, so the extension comes from the
  // stored settings and not from the input. The rows above, run before this store, show .laz for a
  // .las input.
  las.output_ext = "las";
  core_.settings->store(las);
  MainWindowState w;
  answer(u"D:\\scan\\site.laz"_qs);
  pick(w, u"h-input"_qs);
  EXPECT_EQ(w.adjust_output(), u"D:\\scan\\site_adjusted.las");
}

TEST_F(Picking, ACancelledDialogChangesNothing) {
  MainWindowState w;
  w.set_index_input(u"old.las"_qs);
  fakes_.dialogs->answers.push_back({});
  pick(w, u"i-input"_qs);
  EXPECT_EQ(w.index_input(), u"old.las");
  // No output is proposed from the old input either: the proposal belongs to a newly chosen file.
  EXPECT_EQ(w.index_output(), u"");
}

TEST_F(Picking, TheViewFileIsOpenedInTheViewAfterItIsWritten) {
  MainWindowState w;
  QStringList seen;
  // Notes the signal's path next to what the field holds at that moment. Were the signal sent
  // before the write, the part after " / " would be empty.
  QObject::connect(&w, &MainWindowState::view_tab_on_open,
                   [&](const QString& path) { seen << path + u" / "_qs + w.view_file(); });
  answer(u"/survey/site.copc.laz"_qs);
  pick(w, u"v-input"_qs);
  EXPECT_EQ(seen, QStringList{u"/survey/site.copc.laz / /survey/site.copc.laz"_qs});
  fakes_.dialogs->answers.push_back({});
  pick(w, u"v-input"_qs);
  // Still one entry: a cancelled dialog sends no signal, even though the field holds a path from
  // the first pick.
  EXPECT_EQ(seen.size(), 1);
}

TEST_F(Picking, CsvOutput) {
  struct Case {
    const char16_t* before;
    const char16_t* after;
  };
  // The last extension is replaced, or added where there is none: "b.tar.laz" becomes "b.tar.csv",
  // and ".hidden", whose dot starts no extension, becomes ".hidden.csv". Blanks around a path are
  // trimmed along the way. Text that names no file, meaning "..", nothing or only blanks, is left
  // exactly as it was.
  const Case cases[] = {
      {u"out", u"out.csv"},
      {u" D:\\a\\b.laz ", u"D:\\a\\b.csv"},
      {u"D:\\a\\b.tar.laz", u"D:\\a\\b.tar.csv"},
      {u"D:\\a\\.hidden", u"D:\\a\\.hidden.csv"},
      {u"site.", u"site.csv"},
      {u"D:\\a\\..", u"D:\\a\\.."},
      {u"", u""},
      {u"  ", u"  "},
  };
  for (const Case& c : cases) {
    MainWindowState w;
    w.set_thin_output(QString::fromUtf16(c.before));
    use_csv_output(w);
    EXPECT_EQ(w.thin_output(), QString::fromUtf16(c.after))
        << QString::fromUtf16(c.before).toStdString();
  }
}

// Goes through the window's signals instead of calling the handlers directly, so it fails if
// install_callbacks leaves one of them unconnected.
TEST_F(Picking, TheHandlersAreInstalled) {
  MainWindowState w;
  auto core = std::make_shared<CoreContext>();
  core->services = fakes_.services();
  // Ties the handlers to this thread and this window; the emit from another thread below depends
  // on it.
  const UiAnchor anchor{std::this_thread::get_id(), &w};
  fill_start_values(w, anchor, *core, {});
  install_callbacks(w, anchor, core);
  w.set_thin_output(u"a.laz"_qs);
  emit w.use_csv_output();
  EXPECT_EQ(w.thin_output(), u"a.csv");
  answer(u"/x/in.las"_qs);
  // A pick sent from a thread other than the anchor's opens no dialog. join() makes sure it is
  // over before the check. The queued answer stays unused, and the next pick, made on the right
  // thread, takes it.
  std::thread([&] { emit w.pick_path(u"i-input"_qs); }).join();
  EXPECT_TRUE(fakes_.dialogs->calls.empty());
  emit w.pick_path(u"i-input"_qs);
  EXPECT_EQ(w.index_input(), u"/x/in.las");
  emit w.pick_path(u"r-to"_qs);
  ASSERT_TRUE(w.crs_picker_shown());
  emit w.search_crs(u"zzzz-nothing-matches"_qs);
  EXPECT_TRUE(w.crs_picker_results().isEmpty());
  emit w.close_crs_picker();
  EXPECT_FALSE(w.crs_picker_shown());
}

// The picker's handlers, against the catalogue itself.
TEST(CrsPicker, ResultLines) {
  CrsEntry e{"EPSG:32647", "WGS 84 / UTM zone 47N", "central Thailand", "", "", CrsSource::BuiltIn};
  EXPECT_EQ(crs_result_line(e), u"EPSG:32647  \u2014  WGS 84 / UTM zone 47N  (central Thailand)");
  // An empty note drops its brackets and the two blanks before them, so the line ends with the
  // name.
  e.note.clear();
  EXPECT_EQ(crs_result_line(e), u"EPSG:32647  \u2014  WGS 84 / UTM zone 47N");
  // The two escaped bytes are the UTF-8 form of U+00E0, so the name must be decoded as UTF-8. The
  // second escape ends at "a0" because "n" is not a hex digit.
  e.name = "Ch\xc3\xa0ng";
  EXPECT_EQ(crs_result_line(e), u"EPSG:32647  \u2014  Ch\u00e0ng");
}

TEST(CrsPicker, SearchingListsTheMatchesInOrder) {
  MainWindowState w;
  open_crs_picker(w, u"r-to"_qs);
  const QStringList all = w.crs_picker_results();
  // The user presets are counted as well, because presets added by other tests in the same process
  // stay in the list.
  ASSERT_EQ(static_cast<size_t>(all.size()), crs_catalogue().size() + user_presets().size());
  // U+3000, the ideographic space, counts as blank just like a space or a tab, so both queries
  // hold no words and give the full list.
  for (const QString& blank : {u"  "_qs, u"\t \u3000"_qs}) {
    search_crs(w, blank);
    EXPECT_EQ(w.crs_picker_results(), all);
  }
  search_crs(w, u"UTM 47"_qs);
  const QStringList found = w.crs_picker_results();
  ASSERT_FALSE(found.isEmpty());
  // Exactly the lines that hold both words, in the order of the whole list.
  QStringList expect;
  // The expected lines are picked by plain substring, ignoring case, so "47" also counts inside a
  // longer number such as 32647. Both words are needed, in either order.
  for (const QString& l : all) {
    if (l.toLower().contains(u"utm") && l.toLower().contains(u"47")) expect << l;
  }
  EXPECT_EQ(found, expect);
  search_crs(w, u"47 utm"_qs);
  EXPECT_EQ(w.crs_picker_results(), expect);
  // The query is the picker's to store; searching leaves it alone.
  EXPECT_EQ(w.crs_picker_query(), u"");
}

TEST(CrsPicker, APresetAddedDuringTheRunComesLast) {
  const size_t catalogue = crs_catalogue().size();
  // The preset is added for the whole process and is never taken out again, which is why tests
  // here count user_presets() instead of assuming there are none.
  add_live_preset({"my:Metro Station A", "Metro Station A", "site LDP, surface 12.3 m",
                   "+proj=tmerc +lat_0=13.7 +lon_0=100.5 +k=1.0000123 +x_0=10000 +y_0=10000 "
                   "+ellps=WGS84 +units=m +no_defs",
                   "", CrsSource::UserPreset});
  MainWindowState w;
  open_crs_picker(w, u"h-crs"_qs);
  const QStringList all = w.crs_picker_results();
  // At least one more than the catalogue, not exactly one, since other presets may have been added
  // before this.
  ASSERT_GE(static_cast<size_t>(all.size()), catalogue + 1);
  EXPECT_EQ(all.back(), u"my:Metro Station A  \u2014  Metro Station A  (site LDP, surface 12.3 m)");
  // After every catalogue entry, the province zones included.
  EXPECT_TRUE(all[static_cast<qsizetype>(catalogue) - 1].startsWith(
      QString::fromStdString(crs_catalogue().back().code)));
  // The query is stored as well as searched, because choose_crs works out its row from the stored
  // query. With only the search, the row would be counted in the full list.
  w.set_crs_picker_query(u"station"_qs);
  search_crs(w, w.crs_picker_query());
  ASSERT_FALSE(w.crs_picker_results().isEmpty());
  EXPECT_EQ(w.crs_picker_results().back(), all.back());
  choose_crs(w, static_cast<int>(w.crs_picker_results().size()) - 1);
  // The field gets the entry's code alone, not the whole line the list shows.
  EXPECT_EQ(w.adjust_crs(), u"my:Metro Station A");
  EXPECT_FALSE(w.crs_picker_shown());
}

TEST(CrsPicker, ChoosingARowWritesItsCodeIntoTheFieldThatAsked) {
  struct Case {
    const char* key;
    const char* property;
  };
  const Case cases[] = {{"h-crs", "adjust_crs"},
                        {"s-crs", "settings_crs"},
                        {"r-from", "reproject_from"},
                        {"r-to", "reproject_to"}};
  // Opening the picker leaves an empty query, so row 0 is the first catalogue entry.
  const QString first = QString::fromStdString(crs_catalogue().front().code);
  for (const Case& c : cases) {
    MainWindowState w;
    open_crs_picker(w, QString::fromLatin1(c.key));
    choose_crs(w, 0);
    EXPECT_EQ(w.property(c.property).toString(), first) << c.key;
    EXPECT_FALSE(w.crs_picker_shown());
    // The other three fields are untouched.
    for (const Case& o : cases) {
      // This compares pointers, not text. It holds because c and o walk the same table, so equal
      // pointers mean the same row.
      if (o.key != c.key) {
        EXPECT_EQ(w.property(o.property).toString(), u"") << c.key << o.property;
      }
    }
  }
}

// A code no field can hold (a hand-edited presets.tsv may give one) never reaches a field.
TEST(CrsPicker, ACodeLongerThanAFieldIsRefused) {
  CrsEntry e;
  // The code is over 40000 characters, well past the limit of 32767.
  e.code = "my:" + std::string(40000, 'c') + "-" + std::to_string(::getpid());
  e.name = "far too long";
  e.source = CrsSource::UserPreset;
  add_live_preset(e);
  MainWindowState w;
  w.set_log_text(u"Ready."_qs);
  open_crs_picker(w, u"r-to"_qs);
  w.set_crs_picker_query(u"far too long"_qs);
  search_crs(w, w.crs_picker_query());
  ASSERT_FALSE(w.crs_picker_results().isEmpty());
  choose_crs(w, 0);
  EXPECT_EQ(w.reproject_to(), u"");
  // The picker stays open after the refusal, so another row can still be chosen.
  EXPECT_TRUE(w.crs_picker_shown());
  // The message shows the first 40 characters of the code, "my:" and 37 times "c", then its full
  // length. It is added to the log after an empty line, and the earlier text is kept.
  EXPECT_EQ(w.log_text(), u"Ready.\n\nerror: the code my:"_qs + QString(37, u'c') +
                              u"... holds "_qs + QString::number(e.code.size()) +
                              u" characters, more than the 32767 a field can show; it is not "
                              u"used"_qs);
}

TEST(CrsPicker, ARowIsFoundAgainFromTheStoredQuery) {
  MainWindowState w;
  open_crs_picker(w, u"r-from"_qs);
  // The list shows one query's lines while another is stored: the stored one decides.
  w.set_crs_picker_query(u"utm 47"_qs);
  search_crs(w, u"utm 47"_qs);
  const QStringList lines = w.crs_picker_results();
  // Row 1 is chosen below, so the query has to give at least two lines.
  ASSERT_GE(lines.size(), 2);
  choose_crs(w, 1);
  // The separator is part of the check so that the field must hold the complete code. Without it
  // an empty field, or a code cut short, would pass as a prefix too.
  EXPECT_TRUE(lines[1].startsWith(w.reproject_from() + u"  \u2014  "_qs));
}

TEST(CrsPicker, ARowOutsideTheResultsLeavesThePickerOpen) {
  MainWindowState w;
  open_crs_picker(w, u"r-to"_qs);
  w.set_crs_picker_query(u"zzzz-nothing-matches"_qs);
  search_crs(w, w.crs_picker_query());
  // The list is empty, so even row 0 is outside it. The two extreme values check that no
  // arithmetic or conversion turns a far-off row into a valid one.
  for (int row : {0, -1, 5, INT32_MAX, INT32_MIN}) {
    choose_crs(w, row);
    EXPECT_TRUE(w.crs_picker_shown()) << row;
  }
  // The stored query is emptied without a new search, so rows are now counted in the full list.
  // The row asked for is that list's size, one past its last entry.
  w.set_crs_picker_query(QString());
  choose_crs(w, static_cast<int>(crs_catalogue().size() + user_presets().size()));
  EXPECT_TRUE(w.crs_picker_shown());
  EXPECT_EQ(w.reproject_to(), u"");
}

TEST(CrsPicker, AnUnknownTargetClosesWithoutWriting) {
  MainWindowState w;
  open_crs_picker(w, u"r-to"_qs);
  // Row 0 is valid for the stored query, so the unknown target is the one reason nothing is
  // written. Unlike a row out of range, it still closes the picker.
  w.set_crs_picker_target(u"x-crs"_qs);
  choose_crs(w, 0);
  EXPECT_FALSE(w.crs_picker_shown());
  for (const char* p : {"adjust_crs", "settings_crs", "reproject_from", "reproject_to"}) {
    EXPECT_EQ(w.property(p).toString(), u"") << p;
  }
}

TEST(CrsPicker, CancelKeepsTheFieldAndThePickersValues) {
  MainWindowState w;
  w.set_reproject_to(u"EPSG:4326"_qs);
  open_crs_picker(w, u"r-to"_qs);
  w.set_crs_picker_query(u"utm"_qs);
  search_crs(w, u"utm"_qs);
  const QStringList lines = w.crs_picker_results();
  close_crs_picker(w);
  EXPECT_FALSE(w.crs_picker_shown());
  EXPECT_EQ(w.reproject_to(), u"EPSG:4326");
  // Closing only hides the picker. The old query and lines do no harm, since opening it again
  // clears the query and fills the list anew.
  EXPECT_EQ(w.crs_picker_query(), u"utm");
  EXPECT_EQ(w.crs_picker_results(), lines);
  EXPECT_EQ(w.crs_picker_target(), u"r-to");
}

}  // namespace
}  // namespace ferlo::gui
