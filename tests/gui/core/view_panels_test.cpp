// The handlers behind the Edit points and Display classes panels: the class mask kept in the
// viewer's holder, the edit actions, and "Save edited copy..." with its save thread.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <thread>

#include "base/files.hpp"
#include "bin/gui/display_classes.hpp"
#include "bin/gui/startup.hpp"
#include "copc/index.hpp"
#include "copcpatch/patch_check.hpp"
#include "edits/edit_file.hpp"
#include "support/child.hpp"
#include "support/fakes.hpp"
#include "viewer/edit_panel.hpp"
#include "viewer/open.hpp"

namespace ferlo::gui {
namespace {

// A cloud of more points than any of these lists names: its size limit never comes into it.
constexpr uint64_t kAnyCloudPoints = uint64_t{1} << 40;

namespace fs = std::filesystem;

// Shared ground for the panel tests. Each test emits a MainWindowState signal as the panel would,
// then reads the result from the holder's mask, the viewer, the row model or the fake window's
// redraw count. A test starts with no viewer and makes one itself, so the handlers can be tried
// both with and without it.
class ViewPanels : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // files. SetUp also empties the directory first, as a killed run can leave one behind under a
    // reused id.
    dir_ =
        fs::temp_directory_path() / ("ferlo-view-panels-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    window_ = std::make_shared<test::FakeWindowControl>();
    core_ = std::make_shared<CoreContext>();
    core_->services = fakes_.services();
    core_->window = window_;
    holder_ = std::make_shared<ViewerHolder>(2);
    holder_->borrow()->views_file.reset();
    // This must come before a test emits anything, since it connects the handlers to the signals
    // of s_.
    install_view_callbacks(s_, anchor_, holder_, core_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A cone indexed as COPC in `dir_`.
  std::string make_cloud(const std::string& name, int points) {
    const std::string laz = (dir_ / (name + ".laz")).string();
    const test::ChildResult r =
        test::run_child({FERLO_FIXTURE, "--out", laz, "--shape", "cone", "--points",
                         std::to_string(points), "--format", "6"});
    // EXPECT is used here rather than ASSERT because ASSERT macros return without a value, which
    // does not compile in a function that returns one. A failure is recorded and the helper
    // carries on.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string copc = (dir_ / (name + ".copc.laz")).string();
    auto made = index_to_copc(laz, copc, {4.0, 64});
    EXPECT_TRUE(made) << made.error();
    return copc;
  }
  // Gives the cloud a sidecar of edits, makes the viewer and opens the cloud in it.
  EditList open_with_edits(const std::string& copc, uint64_t seed) {
    auto h = read_copc_hierarchy(copc);
    EXPECT_TRUE(h);
    // The edits are drawn from the cloud's own hierarchy, and a given seed is passed in so that
    // the caller decides which set it gets.
    EditList edits = ferlo::test::random_edits(*h, seed, 18);
    auto stamp = identity_stamp(copc);
    EXPECT_TRUE(stamp);
    // The sidecar carries the size and modification time of the cloud, so the cloud file must be
    // final before the stamp is taken. The sidecar must also exist before the open below, which is
    // what loads it; the comparison after the open proves that it did.
    EXPECT_TRUE(write_edit_list(edits, default_edit_list_path(copc), stamp->size, stamp->modified));
    viewer::create_viewer(*holder_->borrow(), std::chrono::steady_clock::now());
    emit s_.view_tab_on_open(QString::fromStdString(copc));
    EXPECT_EQ(*viewer().edits, edits);
    return edits;
  }
  // The borrow ends as this returns, so a handler can borrow the holder again while a test uses
  // the reference. A viewer must exist, and the reference is good only until that viewer is reset
  // or replaced.
  viewer::Viewer& viewer() { return *holder_->borrow()->viewer; }
  uint32_t mask() { return holder_->borrow()->class_mask; }
  // Reads the visible flag of each row in row order, so index 19 is the "19 and above" row.
  std::vector<bool> shown() {
    std::vector<bool> out;
    for (const auto& r : s_.display_class_model().rows()) out.push_back(r.visible);
    return out;
  }

  fs::path dir_;
  // Declared before core_, which takes its services from here, so it is destroyed after it.
  test::FakeServices fakes_;
  std::shared_ptr<test::FakeWindowControl> window_;
  std::shared_ptr<CoreContext> core_;
  MainWindowState s_;
  // Ties the callbacks to the thread that builds the fixture and to s_. It is declared after s_,
  // so it is destroyed while s_ still exists.
  const UiAnchor anchor_{std::this_thread::get_id(), &s_};
  std::shared_ptr<ViewerHolder> holder_;
};

TEST_F(ViewPanels, ThePresetsAndRowClicksSetTheMask) {
  // Preset 0 shows all classes, 1 hides all and 2 inverts the mask. The first invert giving 0 also
  // proves that the mask starts with all 32 bits set.
  emit s_.view_tab_on_class_preset(2);
  EXPECT_EQ(mask(), 0u);
  emit s_.view_tab_on_class_preset(2);
  EXPECT_EQ(mask(), 0xffffffffu) << "Invert twice restores the mask";
  emit s_.view_tab_on_class_preset(1);
  emit s_.view_tab_on_class_toggle(2, true);
  EXPECT_EQ(mask(), 1u << 2);
  std::vector<bool> want(20, false);
  want[2] = true;
  EXPECT_EQ(shown(), want);
  // "19 and above" stands for bits 19 to 31 together, and shows while any of them is set.
  emit s_.view_tab_on_class_preset(0);
  emit s_.view_tab_on_class_toggle(19, false);
  // Hiding row 19 clears bits 19 to 31 in one go, which leaves bits 0 to 18: 0x7ffff.
  EXPECT_EQ(mask(), 0x7ffffu);
  EXPECT_FALSE(shown()[19]);
  emit s_.view_tab_on_class_preset(1);
  emit s_.view_tab_on_class_toggle(19, true);
  // The reverse case: from an empty mask, showing row 19 sets bits 19 to 31, which is 0xfff80000.
  EXPECT_EQ(mask(), 0xfff80000u);
  EXPECT_TRUE(shown()[19]);
  emit s_.view_tab_on_class_preset(2);
  EXPECT_EQ(mask(), 0x7ffffu);
  EXPECT_FALSE(shown()[19]);
  // Any row beyond 18 is the last row; rows 0 to 18 are one class each.
  emit s_.view_tab_on_class_toggle(-1, true);
  // Row -1 counts as the last row too: bits 19 to 31 join 0x7ffff and the mask is full again.
  EXPECT_EQ(mask(), 0xffffffffu);
  emit s_.view_tab_on_class_toggle(18, false);
  emit s_.view_tab_on_class_toggle(0, false);
  EXPECT_EQ(mask(), 0xffffffffu & ~(1u << 18) & ~1u);
  emit s_.view_tab_on_class_preset(7);
  // Preset 7 inverts as 2 does. Only bits 18 and 0 were clear before it, so only those two are set
  // after it.
  EXPECT_EQ(mask(), (1u << 18) | 1u);
  // The thirteen signals above give one redraw each, although no viewer was ever made.
  EXPECT_EQ(window_->redraws, 13);
  EXPECT_FALSE(holder_->borrowed());
}

// The mask is the holder's: set before any viewer, it reaches the viewer that is made later;
// a change reaches a viewer with a redraw, a change to the same mask does not.
TEST_F(ViewPanels, TheMaskOutlivesTheViewer) {
  emit s_.view_tab_on_class_preset(1);
  emit s_.view_tab_on_class_toggle(6, true);
  viewer::create_viewer(*holder_->borrow(), std::chrono::steady_clock::now());
  EXPECT_EQ(viewer().class_mask, 1u << 6);
  // Cleared by hand so that the next checks see only what the toggles do. Class 6 is already
  // shown, so showing it again must leave the flag down.
  viewer().redraw = false;
  emit s_.view_tab_on_class_toggle(6, true);
  EXPECT_FALSE(viewer().redraw);
  emit s_.view_tab_on_class_toggle(2, true);
  EXPECT_EQ(viewer().class_mask, (1u << 6) | (1u << 2));
  EXPECT_TRUE(viewer().redraw);
  // With the viewer gone the preset can only change the holder's mask; the viewer made next must
  // start from it.
  holder_->borrow()->viewer.reset();
  emit s_.view_tab_on_class_preset(0);
  viewer::create_viewer(*holder_->borrow(), std::chrono::steady_clock::now());
  EXPECT_EQ(viewer().class_mask, 0xffffffffu);
}

// The rows are rewritten in place: only the rows whose look changed report it, and the model
// is never reset, so the panel's row items stay.
TEST_F(ViewPanels, TheRowsChangeInPlace) {
  QAbstractItemModel* model = s_.display_class_rows();
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);
  QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
  emit s_.view_tab_on_class_toggle(4, false);
  emit s_.view_tab_on_class_preset(1);
  emit s_.view_tab_on_class_preset(1);
  // Hiding row 4 reports one row. Preset 1 then hides the other 19, as row 4 is hidden already,
  // and repeating it changes nothing. Each changed row gives its own signal, hence 1 + 19.
  EXPECT_EQ(changed.count(), 1 + 19);
  EXPECT_EQ(reset.count() + removed.count(), 0);
  EXPECT_EQ(model->rowCount(), 20);
}

TEST(DisplayClassRows, NamesAndColoursOfTheTwentyRows) {
  const std::vector<std::pair<const char*, const char*>> table = {
      {"0  Never classified", "#8c8c8c"},
      {"1  Unclassified", "#cccccc"},
      {"2  Ground", "#a67340"},
      {"3  Low vegetation", "#99d966"},
      {"4  Medium vegetation", "#33b340"},
      {"5  High vegetation", "#0d7326"},
      {"6  Building", "#e64033"},
      {"7  Low point (noise)", "#ff33cc"},
      {"8  Reserved / key point", "#f2a61a"},
      {"9  Water", "#2666f2"},
      {"10  Rail", "#734d8c"},
      {"11  Road surface", "#595966"},
      {"12  Reserved", "#9933b3"},
      {"13  Wire - guard", "#9933b3"},
      {"14  Wire - conductor", "#9933b3"},
      {"15  Transmission tower", "#9933b3"},
      {"16  Wire connector", "#9933b3"},
      {"17  Bridge deck", "#4dbfd9"},
      {"18  High noise", "#ffff4d"},
      {"19 and above", "#9933b3"}};
  // 0x55555 sets the even bits 0 to 18, so the even rows are visible. Bit 30 alone must be enough
  // to make row 19 visible, though 19 is odd.
  const auto rows = build_display_class_rows(0x55555u | (1u << 30));
  // Fatal on a mismatch, because the loop indexes the table by row number.
  ASSERT_EQ(rows.size(), table.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name.toStdString(), table[i].first);
    EXPECT_EQ(rows[i].color.toStdString(), table[i].second);
    EXPECT_EQ(rows[i].visible, i == 19 || i % 2 == 0) << i;
  }
}

TEST_F(ViewPanels, EditActionsReachTheViewer) {
  emit s_.view_tab_on_edit_action(0);  // no viewer: only a redraw
  EXPECT_EQ(window_->redraws, 1);
  viewer::create_viewer(*holder_->borrow(), std::chrono::steady_clock::now());
  // A half-drawn outline is put in place before each press, to show that it is dropped both when
  // tool 5 is picked and when it is put away.
  viewer().fence_outline = {{1, 2}, {3, 4}};
  emit s_.view_tab_on_edit_action(0);
  EXPECT_EQ(viewer().tool, 5);
  EXPECT_TRUE(viewer().fence_outline.empty());
  viewer().fence_outline = {{1, 2}};
  emit s_.view_tab_on_edit_action(0);
  EXPECT_EQ(viewer().tool, 0) << "pressed twice: back to no tool";
  EXPECT_TRUE(viewer().fence_outline.empty());
  viewer().tool = 3;
  // With another tool active, the action switches to tool 5; it goes back to 0 only when 5 itself
  // is active.
  emit s_.view_tab_on_edit_action(0);
  EXPECT_EQ(viewer().tool, 5);

  // The deleted-points toggle rebuilds the flags of every edited node.
  auto edits = std::make_shared<EditList>();
  set_point_edit(*edits, VoxelKey{1, 0, 0, 0}, 4, PointEdit{std::nullopt, true});
  set_point_edit(*edits, VoxelKey{2, 1, 0, 0}, 9, PointEdit{uint8_t{6}, std::nullopt});
  viewer().edits = edits;
  emit s_.view_tab_on_edit_action(6);
  EXPECT_TRUE(viewer().show_deleted);
  // The second node holds a class change and no deletion, yet it is refreshed as well: the toggle
  // goes by edited nodes, not by deleted points.
  EXPECT_EQ(viewer().gpu_work.refresh, (std::vector<VoxelKey>{{1, 0, 0, 0}, {2, 1, 0, 0}}));
  emit s_.view_tab_on_edit_action(6);
  EXPECT_FALSE(viewer().show_deleted);
  // Codes -1 and 9 name no action, and 1 to 5 have no cloud to work on. Each still asks for a
  // redraw and leaves the status line empty: 6 redraws so far plus 7 make 13.
  for (int code : {-1, 9, 1, 2, 3, 4, 5}) emit s_.view_tab_on_edit_action(code);
  EXPECT_EQ(window_->redraws, 13);
  EXPECT_EQ(s_.view_status(), u"");
  // "Set class" without a cloud is refused, and the refusal is the status line.
  emit s_.view_tab_on_edit_action(7);
  EXPECT_EQ(window_->redraws, 14);
  EXPECT_EQ(s_.view_status(), u"no point cloud is open");
  EXPECT_FALSE(holder_->borrowed());
}

// The Edit points panel's buttons do the edits on the open cloud's selection, each saved to the
// cloud's sidecar as it is made.
TEST_F(ViewPanels, TheEditButtonsEditTheSelectionAndSaveIt) {
  const std::string copc = make_cloud("cone", 2000);
  viewer::create_viewer(*holder_->borrow(), std::chrono::steady_clock::now());
  emit s_.view_tab_on_open(QString::fromStdString(copc));
  ASSERT_TRUE(viewer().cloud);
  const VoxelKey root{0, 0, 0, 0};
  const std::string sidecar = default_edit_list_path(copc);
  // Looks the point up in the viewer's current list on each call, because an action may put
  // another list in place. Nothing comes back when the root node or the point has no edit.
  const auto edit_of = [&](uint32_t i) -> std::optional<PointEdit> {
    const auto it = viewer().edits->nodes.find(root);
    if (it == viewer().edits->nodes.end()) return std::nullopt;
    return it->second.find(i);
  };
  // Reads the sidecar from disk afresh, so it shows what was really saved. The stamp must match
  // the cloud as it is now. A failed load also returns nothing, but it is recorded as a test
  // failure first.
  const auto saved_edit_of = [&](uint32_t i) -> std::optional<PointEdit> {
    const auto stamp = identity_stamp(copc);
    EXPECT_TRUE(stamp);
    if (!stamp) return std::nullopt;
    auto list = load_edit_list(sidecar, stamp->size, stamp->modified, kAnyCloudPoints);
    EXPECT_TRUE(list) << list.error();
    if (!list) return std::nullopt;
    const auto it = list->nodes.find(root);
    return it == list->nodes.end() ? std::nullopt : it->second.find(i);
  };

  // A selection maps a node to point indices within that node, here points 1, 2 and 3 of the root.
  viewer().selection = {{root, {1, 2, 3}}};
  emit s_.view_tab_on_edit_action(1);  // Delete
  EXPECT_TRUE(viewer().selection.empty());
  // Needed before the comparison with the saved edit below: two missing edits would compare equal
  // and prove nothing.
  ASSERT_TRUE(edit_of(2));
  EXPECT_EQ(edit_of(2)->deleted, std::optional<bool>(true));
  EXPECT_FALSE(edit_of(4));
  EXPECT_EQ(saved_edit_of(2), edit_of(2));

  emit s_.view_tab_on_edit_action(3);  // Undo
  EXPECT_FALSE(edit_of(2));
  EXPECT_FALSE(fs::exists(sidecar)) << "no edit left, no sidecar";
  emit s_.view_tab_on_edit_action(4);  // Redo
  EXPECT_TRUE(edit_of(2));
  EXPECT_EQ(saved_edit_of(2), edit_of(2));

  // Set class takes the class the panel's field holds.
  s_.set_edit_class(6);
  viewer().selection = {{root, {7}}};
  emit s_.view_tab_on_edit_action(7);
  ASSERT_TRUE(edit_of(7));
  EXPECT_EQ(edit_of(7)->class_, std::optional<uint8_t>(6));
  EXPECT_EQ(saved_edit_of(7), edit_of(7));

  // Restore brings the deleted points back; Select none drops a selection untouched.
  viewer().selection = {{root, {1, 2, 3}}};
  emit s_.view_tab_on_edit_action(2);
  // The whole edit of point 2 is gone, not kept with its deleted flag turned off, as it held
  // nothing else.
  EXPECT_FALSE(edit_of(2));
  viewer().selection = {{root, {9}}};
  emit s_.view_tab_on_edit_action(5);
  EXPECT_TRUE(viewer().selection.empty());
  EXPECT_FALSE(edit_of(9));
  EXPECT_FALSE(holder_->borrowed());
}

TEST(EditedCopyName, TheCloudsNameWithoutItsExtensions) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/area.laz", "area_edited.copc.laz"},
      {"/data/area.copc.laz", "area_edited.copc.laz"},
      {"area.las", "area.las_edited.copc.laz"},
      {"/a/b/a.copc.laz.laz", "a_edited.copc.laz"},
      {"a.copc.copc.laz", "a_edited.copc.laz"},
      {"site.laz.copc", "site.laz_edited.copc.laz"},
      {"Site.COPC.LAZ", "Site.COPC.LAZ_edited.copc.laz"},
      {"/data/", "cloud_edited.copc.laz"},
      {"", "cloud_edited.copc.laz"}};
  // The results fit dropping the directory, then every trailing ".laz", then every trailing
  // ".copc". So "a.copc.laz.laz" becomes "a", while "site.laz.copc" loses only ".copc" and keeps
  // ".laz". Matching is case-sensitive, ".las" stays, and an empty name becomes "cloud".
  for (const auto& [path, name] : cases) EXPECT_EQ(viewer::edited_copy_name(path), name) << path;
}

// The dialog is asked with the holder let go: its event loop may run repaints that borrow it.
class HolderWatchingDialogs final : public FileDialogs {
 public:
  explicit HolderWatchingDialogs(std::shared_ptr<ViewerHolder> h) : holder(std::move(h)) {}
  std::shared_ptr<ViewerHolder> holder;
  std::vector<FileDialogRequest> requests;
  // One entry per request, in step with `requests`: whether the holder was borrowed while the
  // dialog was being asked.
  std::vector<bool> borrowed;
  // Answers for coming save dialogs, used up from the front. With none left the dialog acts as
  // cancelled.
  std::deque<std::optional<QString>> answers;
  std::optional<QString> open_file(const FileDialogRequest&) override { return std::nullopt; }
  std::optional<QStringList> open_files(const FileDialogRequest&) override { return std::nullopt; }
  std::optional<QString> save_file(const FileDialogRequest& r) override {
    requests.push_back(r);
    borrowed.push_back(holder->borrowed());
    std::optional<QString> a = answers.empty() ? std::nullopt : answers.front();
    if (!answers.empty()) answers.pop_front();
    return a;
  }
};

TEST_F(ViewPanels, SaveEditedCopyWritesTheCopyOnItsOwnThread) {
  auto dialogs = std::make_shared<HolderWatchingDialogs>(holder_);
  // Swapped in after SetUp installed the callbacks, so this works only because the action looks up
  // the dialogs when it runs.
  core_->services.file_dialogs = dialogs;
  // A marker text: finding it unchanged later proves that the action wrote no status at all.
  s_.set_view_status(u"before"_qs);
  emit s_.view_tab_on_edit_action(8);  // no viewer: nothing at all
  EXPECT_EQ(s_.view_status(), u"before");
  viewer::create_viewer(*holder_->borrow(), std::chrono::steady_clock::now());
  emit s_.view_tab_on_edit_action(8);
  EXPECT_EQ(s_.view_status(), u"Open a point cloud first.");

  const std::string copc = make_cloud("area", 60000);
  emit s_.view_tab_on_open(QString::fromStdString(copc));
  emit s_.view_tab_on_edit_action(8);
  EXPECT_EQ(s_.view_status(), u"There are no edits to save.");
  // Both refusals above, no cloud and no edits, come before the dialog is asked.
  EXPECT_TRUE(dialogs->requests.empty());

  const EditList edits = open_with_edits(copc, 11);
  s_.set_view_status(u"before"_qs);
  emit s_.view_tab_on_edit_action(8);  // cancelled
  EXPECT_EQ(s_.view_status(), u"before");
  ASSERT_EQ(dialogs->requests.size(), 1u);
  EXPECT_EQ(dialogs->requests[0].proposed_name, u"area_edited.copc.laz");
  ASSERT_EQ(dialogs->requests[0].filters.size(), 1u);
  EXPECT_EQ(dialogs->requests[0].filters[0].name, u"COPC LAZ");
  EXPECT_EQ(dialogs->requests[0].filters[0].extensions, QStringList{u"laz"_qs});
  EXPECT_FALSE(dialogs->borrowed[0]);

  // The save must leave the main window's job state alone, so these spies are expected to count
  // nothing.
  QSignalSpy running(&s_, &MainWindowState::job_running_changed);
  QSignalSpy progress(&s_, &MainWindowState::progress_changed);
  const QString status_text = s_.status_text();
  s_.set_log_text(u"Ready."_qs);
  const QString out = QString::fromStdString((dir_ / "copy of area.copc.laz").string());
  dialogs->answers.push_back(out);
  emit s_.view_tab_on_edit_action(8);
  // Checked before the event loop runs again, so the status is still the one set when the save
  // began.
  EXPECT_EQ(s_.view_status(), u"Writing "_qs + out + u" ..."_qs);
  // Later edits do not reach the copy.
  viewer().edits = std::make_shared<EditList>();
  // Runs the event loop so that the save thread's result can arrive. A failure changes the status
  // too; the check after this one tells the two apart.
  ASSERT_TRUE(QTest::qWaitFor([&] { return s_.view_status() != u"Writing "_qs + out + u" ..."_qs; },
                              60000));
  EXPECT_EQ(s_.view_status(), u"Saved "_qs + out);
  const QString log = s_.log_text();
  // The report is added to the existing log on a new line instead of replacing it.
  EXPECT_TRUE(log.startsWith(u"Ready.\nwrote "_qs + out + u"\n  edits           "_qs))
      << log.toStdString();
  for (const char* line :
       {"\n  rewritten       ", "\n  size            ", "\n  took            "}) {
    EXPECT_TRUE(log.contains(QString::fromLatin1(line))) << line;
  }
  EXPECT_FALSE(log.endsWith(u'\n'));
  EXPECT_EQ(running.count() + progress.count(), 0);
  EXPECT_EQ(s_.status_text(), status_text);
  EXPECT_FALSE(s_.job_running());
  // Compared with the list from before the swap to an empty one, which shows that the save kept
  // the edits it started with.
  ferlo::test::expect_edited_copy(copc, out.toStdString(), edits);

  // The open cloud itself, or a file that exists, is refused by apply-edits with its text.
  viewer().edits = std::make_shared<EditList>(edits);
  // The edits were put back just above because an empty list would stop the action before it
  // reached the dialog.
  const QString self = QString::fromStdString(copc);
  const std::pair<QString, QString> refusals[] = {
      {self, self + u" is both the input and the output"_qs},
      {out, u"refusing to overwrite a file that already exists:\n  "_qs + out}};
  for (const auto& [answer, why] : refusals) {
    dialogs->answers.push_back(answer);
    // An empty log makes its first text the sign that the save has ended. It also means no line
    // break is put in front, so the log must equal the message exactly.
    s_.set_log_text(u""_qs);
    emit s_.view_tab_on_edit_action(8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s_.log_text().isEmpty(); }, 60000));
    const QString failed = u"Saving the edited copy failed: "_qs + why;
    EXPECT_EQ(s_.view_status(), failed);
    EXPECT_EQ(s_.log_text(), failed);
  }
  // The refused saves must have left the earlier copy as it was.
  ferlo::test::expect_edited_copy(copc, out.toStdString(), edits);
  EXPECT_FALSE(s_.job_running());
  // Lets any save finish before TearDown deletes the directory it works in.
  core_->saves->wait_for_none();
}

}  // namespace
}  // namespace ferlo::gui
