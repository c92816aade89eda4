// The 3D View page's open callback as the core installs it: the status line, the redraw and
// the cloud kept for the viewer, on the UI thread only.
#include "bin/gui/view_tab.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "bin/gui/startup.hpp"
#include "copc/index.hpp"
#include "support/child.hpp"
#include "support/fakes.hpp"
#include "viewer/grouped_count.hpp"
#include "viewer/open.hpp"

namespace ferlo::gui {
namespace {

namespace fs = std::filesystem;

// Runs the 3D View page's callbacks without a real window: a test installs them on a
// MainWindowState, emits the page's signals itself, then reads the status text, the fake window's
// redraw count and what the ViewerHolder keeps. SetUp makes a real COPC file for the test by
// running the fixture program and indexing its LAZ output. A cloud opened before a viewer exists
// waits in the holder as pending_cloud; after create_viewer it reaches the viewer. Two tests end
// by checking that no borrow of the holder is left open.
class ViewTabOpen : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ferlo-view-tab-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "my clouds");
    const std::string laz = (dir_ / "cone.laz").string();
    // The point count is the one the tests later look for, written there as 4,321. If the fixture
    // program fails, the ASSERT ends SetUp and gtest skips the test body.
    const test::ChildResult r = test::run_child(
        {FERLO_FIXTURE, "--out", laz, "--shape", "cone", "--points", "4321", "--format", "7"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Both the folder and the file name hold a space, so a path cut at a space would not open.
    copc_ = (dir_ / "my clouds" / "site cone.copc.laz").string();
    auto made = index_to_copc(laz, copc_, {4.0, 8});
    ASSERT_TRUE(made) << made.error();
    laz_ = laz;
    window_ = std::make_shared<test::FakeWindowControl>();
    core_ = std::make_shared<CoreContext>();
    core_->services = fakes_.services();
    core_->window = window_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  // copc_ is the indexed cloud; laz_ is the plain LAZ it was made from, opened by a test to get
  // the refusal.
  std::string copc_, laz_;
  test::FakeServices fakes_;
  std::shared_ptr<test::FakeWindowControl> window_;
  std::shared_ptr<CoreContext> core_;
};

TEST_F(ViewTabOpen, TheStatusLineTellsWhatWasOpened) {
  MainWindowState s;
  // The anchor takes the id of the thread running the test, so this thread counts as the UI thread
  // and the one started further down does not.
  const UiAnchor anchor{std::this_thread::get_id(), &s};
  auto holder = std::make_shared<ViewerHolder>(2);
  install_view_callbacks(s, anchor, holder, core_);
  // Node count and spacing are read from the file itself, so the expected text follows whatever
  // the indexing produced.
  auto h = read_copc_hierarchy(copc_);
  ASSERT_TRUE(h);
  const QString nodes =
      QString::number(h->entries.size()) + (h->entries.size() == 1 ? u" node"_qs : u" nodes"_qs);

  // The spaces and quotes around the path must be gone by the time it is stored: pending_cloud has
  // the bare path.
  emit s.view_tab_on_open(QString::fromStdString("  \"" + copc_ + "\" "));
  EXPECT_EQ(s.view_status(), u"4,321 points, "_qs + nodes + u", root spacing "_qs +
                                 QString::number(h->spacing, 'f', 2) + u" m"_qs);
  EXPECT_EQ(window_->redraws, 1);
  EXPECT_EQ(holder->borrow()->pending_cloud->path, copc_);

  emit s.view_tab_on_open(QString::fromStdString(laz_));
  EXPECT_TRUE(s.view_status().endsWith(
      u"it is an ordinary LAS or LAZ file. Make a COPC file in the Index (COPC) tab first."_qs))
      << s.view_status().toStdString();
  EXPECT_EQ(holder->borrow()->pending_cloud->path, copc_);
  emit s.view_tab_on_open(u" "_qs);
  EXPECT_EQ(s.view_status(), u"Choose a .copc.laz file."_qs);
  // Three signals gave three redraws, so a refused open asks for one too.
  EXPECT_EQ(window_->redraws, 3);

  // Off the UI thread the callback does nothing.
  std::thread([&] { emit s.view_tab_on_open(QString::fromStdString(copc_)); }).join();
  EXPECT_EQ(s.view_status(), u"Choose a .copc.laz file."_qs);
  EXPECT_EQ(window_->redraws, 3);
}

// A copy of the cloud whose entry of `from` names the key `to`, as a damaged file would.
std::string with_key(const std::string& copc, const std::string& path, const VoxelKey& from,
                     const VoxelKey& to) {
  std::ifstream in(copc, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  const CopcInfo info = parse_copc_info(bytes.data() + kCopcInfoOffset);
  // Walks the root page of the hierarchy in steps of one entry. A key held in another page is not
  // found, and the copy then equals the source.
  for (uint64_t at = info.root_page_offset; at < info.root_page_offset + info.root_page_size;
       at += kEntryBytes) {
    Entry e = parse_entry(bytes.data() + at);
    if (e.key != from) continue;
    e.key = to;
    // The entry is written back over its own bytes, so the file's length and the offsets in it
    // stay true.
    store_entry(e, bytes.data() + at);
  }
  // The temporary stream is destroyed, and so flushed and closed, at the end of this statement;
  // the caller can open the file at once.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The status line says what a damaged key leaves out, and refuses a cloud whose root cannot be
// placed, keeping the cloud opened before.
TEST_F(ViewTabOpen, TheStatusLineTellsOfKeysThatCannotBePlaced) {
  MainWindowState s;
  const UiAnchor anchor{std::this_thread::get_id(), &s};
  auto holder = std::make_shared<ViewerHolder>(2);
  install_view_callbacks(s, anchor, holder, core_);
  auto h = read_copc_hierarchy(copc_);
  ASSERT_TRUE(h);
  const QString counts = u"4,321 points, "_qs + QString::number(h->entries.size()) +
                         (h->entries.size() == 1 ? u" node"_qs : u" nodes"_qs) +
                         u", root spacing "_qs + QString::number(h->spacing, 'f', 2) + u" m"_qs;
  // The last entry, a leaf, moved to a coordinate below 0.
  const Entry leaf = h->entries.back();
  // A level above 0 rules out the root, whose loss leads to the refusal tested below; more than
  // one point keeps the plural in the expected text right.
  ASSERT_GT(leaf.key.level, 0);
  ASSERT_GT(leaf.point_count, 1);
  VoxelKey moved = leaf.key;
  moved.y = -1;
  const std::string damaged = with_key(copc_, (dir_ / "leaf.copc.laz").string(), leaf.key, moved);
  emit s.view_tab_on_open(QString::fromStdString(damaged));
  // The counts are still those of the whole file, damaged entry included; the loss is told in the
  // tail.
  EXPECT_EQ(s.view_status(),
            counts + u"; 1 node of "_qs +
                QString::fromStdString(viewer::format_grouped_count(leaf.point_count)) +
                u" points cannot be placed in the octree and is left out"_qs);
  EXPECT_EQ(holder->borrow()->pending_cloud->path, damaged);

  const std::string rootless = with_key(copc_, (dir_ / "root.copc.laz").string(),
                                        VoxelKey{0, 0, 0, 0}, VoxelKey{255, 0, 0, 0});
  emit s.view_tab_on_open(QString::fromStdString(rootless));
  EXPECT_EQ(s.view_status(),
            QString::fromStdString(rootless) +
                u" cannot be shown: its hierarchy has no root node (Key { level: 0, x: 0, y: 0, "
                u"z: 0 }), so none of its "_qs +
                QString::number(h->entries.size()) + u" nodes can be placed in the octree"_qs);
  EXPECT_EQ(holder->borrow()->pending_cloud->path, damaged);
}

// FERLO_OPEN_VIEW at start reaches the open through the page's callback: the cloud waits in the
// holder until the rendering hook makes the viewer.
TEST_F(ViewTabOpen, TheCloudNamedAtStartIsOpened) {
  MainWindowState s;
  const UiAnchor anchor{std::this_thread::get_id(), &s};
  auto holder = std::make_shared<ViewerHolder>(2);
  install_view_callbacks(s, anchor, holder, core_);
  // The variable is set in a fake environment, not the process's own. The callbacks are already
  // installed, which the open needs because it goes through them.
  fakes_.env->vars["FERLO_OPEN_VIEW"] = copc_;
  apply_start_environment(s, *fakes_.env);
  EXPECT_EQ(s.current_tab(), 7);
  EXPECT_EQ(s.view_file().toStdString(), copc_);
  EXPECT_TRUE(s.view_status().startsWith(u"4,321 points, "_qs)) << s.view_status().toStdString();
  EXPECT_EQ(holder->borrow()->pending_cloud->path, copc_);
}

// The input callbacks reach the viewer through the holder and ask for a redraw, but for a key
// the viewer does not bind.
TEST_F(ViewTabOpen, InputCallbacksDriveTheViewer) {
  MainWindowState s;
  const UiAnchor anchor{std::this_thread::get_id(), &s};
  auto holder = std::make_shared<ViewerHolder>(2);
  install_view_callbacks(s, anchor, holder, core_);
  viewer::create_viewer(*holder->borrow(), std::chrono::steady_clock::now());
  emit s.view_tab_on_open(QString::fromStdString(copc_));
  // Borrows anew on each call and returns a reference to the viewer, which lives on in the holder.
  auto viewer = [&]() -> viewer::Viewer& { return *holder->borrow()->viewer; };
  ASSERT_TRUE(viewer().cloud);
  const int before = window_->redraws;

  emit s.view_tab_on_key(u"L"_qs, true, false);
  EXPECT_FALSE(viewer().edl_on);
  emit s.view_tab_on_key(u"k"_qs, true, false);
  emit s.view_tab_on_key(QString(QChar(0xF700)), true, false);
  EXPECT_TRUE(viewer().held[viewer::kForward]);
  EXPECT_EQ(window_->redraws, before + 2);
  // Losing the focus releases the held keys, whose key-up may never arrive here.
  emit s.view_tab_on_focus_lost();
  EXPECT_FALSE(viewer().held[viewer::kForward]);
  const double speed = viewer().fly_speed;
  emit s.view_tab_on_key(QString(QChar(0x11)), true, false);
  emit s.view_tab_on_wheel(60.0f);
  EXPECT_DOUBLE_EQ(viewer().fly_speed, speed * 1.25);
  emit s.view_tab_on_pointer(0, 1, 10.0f, 10.0f);
  EXPECT_TRUE(viewer().look);
  emit s.view_tab_on_speed_test();
  EXPECT_TRUE(viewer().speed_test.start);
  // Counted since before: L, 0xF700, focus lost, 0x11, wheel, pointer and speed test make 7; the
  // unbound k adds none.
  EXPECT_EQ(window_->redraws, before + 7);
  EXPECT_FALSE(holder->borrowed());
}

// The view slot buttons keep and recall views through the holder; the panels' state reaches the
// page after a repaint, and a repaint that changed nothing writes nothing.
TEST_F(ViewTabOpen, ViewSlotsAndThePanelStateReachThePage) {
  MainWindowState s;
  const UiAnchor anchor{std::this_thread::get_id(), &s};
  auto holder = std::make_shared<ViewerHolder>(2);
  holder->borrow()->views_file = (dir_ / "home" / ".ferlo" / "views.tsv").string();
  install_view_callbacks(s, anchor, holder, core_);
  emit s.view_tab_on_view_slot(1, true);  // no viewer yet: only a redraw
  EXPECT_EQ(window_->redraws, 1);
  viewer::create_viewer(*holder->borrow(), std::chrono::steady_clock::now());
  emit s.view_tab_on_open(QString::fromStdString(copc_));
  auto viewer = [&]() -> viewer::Viewer& { return *holder->borrow()->viewer; };
  emit s.view_tab_on_view_slot(1, true);
  emit s.view_tab_on_view_slot(3, false);
  // One redraw from the slot press without a viewer, one from the open, two from the slot presses
  // after it.
  EXPECT_EQ(window_->redraws, 4);
  // Slots are numbered from 0 here and from 1 in the message: index 3 is view 4.
  EXPECT_TRUE(viewer().views[1].set);
  EXPECT_EQ(viewer().messages.at(0).text, "view 4 is empty (Shift+F4 keeps one)");
  EXPECT_TRUE(fs::exists(dir_ / "home" / ".ferlo" / "views.tsv"));
  // The page's model still shows five empty slots: sync_view_tab_properties fills it, not the slot
  // callback.
  EXPECT_EQ(s.view_slots_model().rows(), std::vector<bool>(5, false));

  viewer().tool = 5;
  viewer().show_deleted = true;
  viewer().edit_counts = {12, 2, 10};
  // 567 nodes of 618 points and 1433 of 617 give 350,406 + 884,161 = 1,234,567 selected points.
  for (int n = 0; n < 2000; ++n) {
    viewer().selection[VoxelKey{10, n, 0, 0}] = std::vector<uint32_t>(n < 567 ? 618 : 617);
  }
  QSignalSpy rows(s.view_slots_kept(), &QAbstractItemModel::dataChanged);
  QSignalSpy status(&s, &MainWindowState::edit_status_changed);
  QSignalSpy fence(&s, &MainWindowState::fence_tool_on_changed);
  QSignalSpy deleted(&s, &MainWindowState::deleted_shown_changed);
  // The first pass changes four things, one signal each; the second finds them equal and adds
  // none, so the sum is 4 both times.
  for (int pass = 0; pass < 2; ++pass) {
    sync_view_tab_properties(s, viewer::panel_state(viewer()));
    EXPECT_EQ(s.edit_status(),
              u"Selected: 1,234,567\nEdits: 12 points (2 deleted, 10 reclassified)");
    EXPECT_EQ(s.view_slots_model().rows(), (std::vector<bool>{false, true, false, false, false}));
    EXPECT_TRUE(s.fence_tool_on());
    EXPECT_TRUE(s.deleted_shown());
    EXPECT_EQ(rows.count() + status.count() + fence.count() + deleted.count(), 4) << pass;
  }
  // The selected count is grouped with commas, the edit counts are not: 1234 stays 1234.
  viewer().edit_counts = {1234, 0, 1234};
  viewer().selection.clear();
  sync_view_tab_properties(s, viewer::panel_state(viewer()));
  EXPECT_EQ(s.edit_status(), u"Selected: 0\nEdits: 1234 points (0 deleted, 1234 reclassified)");
  EXPECT_FALSE(holder->borrowed());
}

// The picture area's size reaches the holder, for the next repaint, and asks for nothing.
TEST_F(ViewTabOpen, ThePictureSizeIsKeptForTheHook) {
  MainWindowState s;
  const UiAnchor anchor{std::this_thread::get_id(), &s};
  auto holder = std::make_shared<ViewerHolder>(2);
  install_view_callbacks(s, anchor, holder, core_);
  emit s.view_tab_on_view_size(1232.5f, 640);
  EXPECT_EQ(holder->borrow()->view_size, (std::array<float, 2>{1232.5f, 640}));
  EXPECT_EQ(window_->redraws, 0);
  EXPECT_FALSE(holder->borrow()->viewer.has_value());
}

}  // namespace
}  // namespace ferlo::gui
