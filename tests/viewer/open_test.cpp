// Opening a cloud: from the page's path text, into the viewer, with its edit-list sidecar.
#include "viewer/open.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "copc/fixtures.hpp"
#include "copc/hierarchy.hpp"
#include "copcview/view_fixtures.hpp"
#include "edits/edit_file.hpp"
#include "lasio/layout.hpp"
#include "support/test_support.hpp"
#include "viewer/grouped_count.hpp"

namespace ferlo::viewer {
namespace {

// A cloud of more points than any of these lists names: its size limit never comes into it.
constexpr uint64_t kAnyCloudPoints = uint64_t{1} << 40;

class ViewOpen : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    std::filesystem::create_directory(dir_->file("survey 2024"));
    cone_ = new std::string(
        test::shape_copc(dir_->file("survey 2024"), "my cone", "cone", 7, 20000, 16));
    box_ = new std::string(test::shape_copc(dir_->path(), "box", "box", 6, 3000));
  }
  static void TearDownTestSuite() {
    delete cone_;
    delete box_;
    delete dir_;
  }

  // A copy of a cloud that the test may give a sidecar.
  std::string copy_of(const std::string& path, const std::string& name) {
    const std::string to = local_.file(name);
    test::write_file_bytes(to, test::read_file_bytes(path));
    return to;
  }

  static test::TempDir* dir_;
  static std::string* cone_;
  static std::string* box_;
  test::TempDir local_;
};

test::TempDir* ViewOpen::dir_ = nullptr;
std::string* ViewOpen::cone_ = nullptr;
std::string* ViewOpen::box_ = nullptr;

std::string status_for(const std::string& path) {
  auto h = read_copc_hierarchy(path);
  if (!h) std::abort();
  return format("{} points, {} {}, root spacing {:.2f} m", format_grouped_count(h->point_count),
                format_grouped_count(h->entries.size()), h->entries.size() == 1 ? "node" : "nodes",
                h->spacing);
}

TEST(GroupedCount, CommasBetweenGroupsOfThree) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {1203, "1,203"},
      {1234567, "1,234,567"},
      {100000, "100,000"},
      {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(format_grouped_count(n), want) << n;
}

TEST_F(ViewOpen, APathWithBlanksAndQuotesOpensAndWaitsForTheViewer) {
  ViewerHolder holder(2);
  EXPECT_EQ(open_from_page(holder, "  \"" + *box_ + "\"\t "), status_for(*box_));
  EXPECT_EQ(open_from_page(holder, " \"" + *cone_ + "\" "), status_for(*cone_));
  EXPECT_NE(status_for(*cone_).find("20,000 points, "), std::string::npos);
  {
    auto h = holder.borrow();
    ASSERT_TRUE(h->pending_cloud);
    EXPECT_EQ(h->pending_cloud->path, *cone_);  // the second open replaced the first
    EXPECT_FALSE(h->viewer);
    h->class_mask = 0x1234;
    const SteadyTime now = std::chrono::steady_clock::now();
    Viewer& v = create_viewer(*h, now);
    EXPECT_FALSE(h->pending_cloud);
    ASSERT_TRUE(v.cloud);
    EXPECT_EQ(v.cloud->path, *cone_);
    EXPECT_TRUE(v.requests && v.loaded);
    EXPECT_EQ(v.class_mask, 0x1234u);
    EXPECT_EQ(v.last_frame_time, now);
    EXPECT_EQ(v.status_time, now);
  }
  // With a viewer the open goes straight in.
  EXPECT_EQ(open_from_page(holder, *box_), status_for(*box_));
  auto h = holder.borrow();
  EXPECT_FALSE(h->pending_cloud);
  EXPECT_EQ(h->viewer->cloud->path, *box_);
}

// The same box with its CRS record in metres, in feet and in US survey feet: the status names
// the root spacing in the cloud's unit, and the open cloud carries the units every figure of
// the view is written with; the cloud in metres, and one that declares nothing, read "m".
TEST_F(ViewOpen, TheStatusNamesTheCloudsOwnUnit) {
  const struct {
    const char* crs;
    const char* unit;
  } cases[] = {{"none", "m"}, {"wkt", "m"}, {"wkt-ft", "ft"}, {"wkt-us-ft", "ftUS"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.crs);
    const std::string path = test::shape_copc(local_.path(), std::string("box-") + c.crs, "box", 6,
                                              3000, 128, std::string(" --crs ") + c.crs);
    std::string want = status_for(path);
    want.replace(want.size() - 1, 1, c.unit);
    ViewerHolder holder;
    EXPECT_EQ(open_from_page(holder, path), want);
    const SharedSource cloud = holder.borrow()->pending_cloud;
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->units.length, c.unit);
    EXPECT_EQ(cloud->units.height, c.unit);
  }
}

TEST_F(ViewOpen, RefusalsLeaveTheOpenCloudAlone) {
  const std::string laz = local_.file("plain.laz");
  ASSERT_EQ(test::run_command(test::fixture_tool() + " --out " + laz +
                              " --shape cone --points 500 > /dev/null"),
            0);
  const std::string text = local_.file("notes.txt");
  test::write_file_bytes(text, std::vector<uint8_t>(700, ' '));
  ViewerHolder holder;
  create_viewer(*holder.borrow(), {});
  ASSERT_EQ(open_from_page(holder, *box_), status_for(*box_));
  holder.borrow()->viewer->redraw = false;
  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {"", "Choose a .copc.laz file."},
      {" \t ", "Choose a .copc.laz file."},
      {"\"\"", "Choose a .copc.laz file."},
      {"  \"\"\"  ", "Choose a .copc.laz file."},
      {laz, laz + " has no COPC info record at offset 375; it is an ordinary LAS or LAZ file. "
                  "Make a COPC file in the Index (COPC) tab first."},
      {text, text + " is not a LAS file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_from_page(holder, c.path), c.want) << c.path;
    auto h = holder.borrow();
    EXPECT_EQ(h->viewer->cloud->path, *box_);
    EXPECT_FALSE(h->viewer->redraw);
    EXPECT_FALSE(h->pending_cloud);
  }
}

// An in-memory cloud of half-size 100 whose file does not exist: the camera, the speeds and the
// clip box follow the cloud; the loaders fail quietly; and since the cloud's size and time
// cannot be read, the open says at once that its edits cannot be saved.
TEST_F(ViewOpen, TheHomeViewSpeedsAndClipFollowTheCloud) {
  auto cloud = std::make_shared<copcview::CopcSource>();
  cloud->path = local_.file("nowhere.copc.laz");
  cloud->half_size = 100;
  cloud->z_min = -12.5;
  cloud->z_max = 40.25;
  Viewer v(kAllClasses, {});
  v.clip.on = true;
  v.eye = {1, 2, 3};
  open_view_cloud(v, cloud, 0);
  EXPECT_EQ(v.eye, (Vec3{0, -170, 100}));
  EXPECT_DOUBLE_EQ(v.yaw, M_PI / 2);
  EXPECT_NEAR(v.pitch, -0.53172, 1e-5);
  EXPECT_EQ(v.fly_speed, 2.5);
  EXPECT_EQ(v.reset_speed, 2.5);
  EXPECT_FALSE(v.clip.on);
  EXPECT_EQ(v.clip.lo, (std::array<float, 3>{std::numeric_limits<float>::lowest(),
                                             std::numeric_limits<float>::lowest(), -12.5f}));
  EXPECT_EQ(v.clip.hi, (std::array<float, 3>{std::numeric_limits<float>::max(),
                                             std::numeric_limits<float>::max(), 40.25f}));
  EXPECT_EQ(v.intensity_range, (std::array<uint16_t, 2>{0, 1}));
  EXPECT_FALSE(v.save_target);
  ASSERT_EQ(v.messages.size(), 1u);
  EXPECT_EQ(v.messages[0].text,
            "edits of this cloud cannot be saved: No such file or directory (os error 2)");
  EXPECT_EQ(v.messages[0].colour, kWarningColour);
  // Zero loader threads still start one, which reports the missing file.
  auto m = v.loaded->receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<NodeFailure>(*m).text,
            cloud->path + ": No such file or directory (os error 2)");
  // Nothing of an edit made now is written anywhere.
  auto edits = std::make_shared<EditList>();
  set_point_edit(*edits, VoxelKey{}, 0, {2, std::nullopt});
  v.edits = edits;
  autosave_edits(v);
  EXPECT_FALSE(path_exists(default_edit_list_path(cloud->path)));
  EXPECT_EQ(v.edit_counts.points, 1u);
}

// Whatever the previous cloud left is reset or released; the viewer's settings stay.
TEST_F(ViewOpen, ASecondOpenResetsTheCloudsStateAndKeepsTheSettings) {
  Viewer v(kAllClasses, {});
  open_view_cloud(v, test::open_source(*box_), 2);
  v.gpu_work = {};
  v.gpu_nodes[VoxelKey{0, 0, 0, 0}] = {11, 5, 0, 100};
  v.gpu_nodes[VoxelKey{1, 0, 0, 1}] = {12, 5, 13, 100};
  v.gpu_points = 200;
  v.ground = GroundSurface{21, 22, 6};
  v.zero_flags = 31;
  v.in_flight.insert(VoxelKey{1, 1, 1, 1});
  v.drawn = {VoxelKey{}};
  v.picks = {Vec3{1, 2, 3}};
  v.measurements.push_back({});
  v.fence_outline = {{1, 2}};
  v.selection[VoxelKey{}] = {1, 2};
  v.undo.push_back({});
  v.redo.push_back({});
  v.change_total = 4;
  v.edit_counts = {5, 1, 1};
  auto [stockpile_sender, stockpile_receiver] = make_channel<std::string>();
  v.stockpile_channel = std::move(stockpile_receiver);
  v.stockpile_text = "old";
  auto [fence_sender, fence_receiver] = make_channel<FenceSelection>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  v.fence_job = FenceJob{std::move(fence_receiver), 1, cancel};
  v.status_text = "old status";
  v.point_budget = 125000;
  v.detail = 3;
  v.point_size = 5;
  v.colour_mode = 2;
  v.show_deleted = true;
  v.tool = 3;
  v.text_mode = 2;
  v.held[kForward] = true;
  v.redraw = false;
  v.zero_flags_words = 70000;
  v.budget_stop = VoxelKey{1, 0, 0, 1};
  v.read_ahead.insert(VoxelKey{1, 0, 0, 1});
  v.failed.insert(VoxelKey{1, 1, 0, 1});

  const SharedSource cone = test::open_source(*cone_);
  open_view_cloud(v, cone, 3);
  EXPECT_EQ(v.cloud, cone);
  EXPECT_TRUE(v.in_flight.empty());
  EXPECT_TRUE(v.gpu_nodes.empty());
  EXPECT_EQ(v.gpu_points, 0u);
  EXPECT_FALSE(v.ground);
  EXPECT_EQ(v.zero_flags, 0u);
  std::vector<GpuBufferId> released = v.gpu_work.release;
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<GpuBufferId>{11, 12, 13, 21, 22, 31}));
  // The zero flags start small and grow only with nodes decoded from the new cloud.
  EXPECT_EQ(v.gpu_work.zero_flags_words, 1024u);
  EXPECT_EQ(v.zero_flags_words, 1024u);
  EXPECT_FALSE(v.budget_stop);
  EXPECT_TRUE(v.read_ahead.empty() && v.failed.empty());
  EXPECT_TRUE(v.drawn.empty() && v.picks.empty() && v.measurements.empty());
  EXPECT_TRUE(v.fence_outline.empty() && v.selection.empty());
  EXPECT_TRUE(v.undo.empty() && v.redo.empty());
  EXPECT_EQ(v.change_total, 0u);
  EXPECT_EQ(v.edit_counts, EditCounts{});
  EXPECT_TRUE(v.edits->nodes.empty());
  EXPECT_FALSE(v.stockpile_channel);
  EXPECT_FALSE(v.stockpile_text);
  EXPECT_FALSE(v.fence_job);
  EXPECT_TRUE(cancel->load());
  EXPECT_FALSE(stockpile_sender.send("late"));
  EXPECT_TRUE(v.ground_channel);
  EXPECT_TRUE(v.status_text.empty());
  EXPECT_TRUE(v.redraw);
  EXPECT_TRUE(v.messages.empty());
  EXPECT_EQ(v.point_budget, 125000u);
  EXPECT_EQ(v.detail, 3);
  EXPECT_EQ(v.point_size, 5);
  EXPECT_EQ(v.colour_mode, 2u);
  EXPECT_TRUE(v.show_deleted);
  EXPECT_EQ(v.tool, 3);
  EXPECT_EQ(v.text_mode, 2);
  EXPECT_TRUE(v.held[kForward]);
  EXPECT_EQ(v.fly_speed, cone->half_size / 40);
}

TEST_F(ViewOpen, TheIntensityRangeOfTheRoot) {
  struct Case {
    const char* what;
    std::vector<uint16_t> intensities;
    std::array<uint16_t, 2> want;
  };
  std::vector<uint16_t> hundred, ten;
  for (int i = 100; i >= 0; --i) hundred.push_back(static_cast<uint16_t>(i));
  for (int i = 10; i >= 0; --i) ten.push_back(static_cast<uint16_t>(i * 1000));
  const Case cases[] = {
      {"one point", {500}, {500, 501}},
      {"one point at the top", {65535}, {65535, 65535}},
      {"one point at 0", {0}, {0, 1}},
      {"all alike", std::vector<uint16_t>(10, 7), {7, 8}},
      {"0 to 100", hundred, {2, 98}},
      {"0 to 10,000: the 2 % and 98 % places are rounded down", ten, {0, 9000}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LasHeader h = test::copc_fixture_header(6, 4);
    std::vector<uint8_t> records(c.intensities.size() * h.record_length, 0);
    for (size_t i = 0; i < c.intensities.size(); ++i) {
      uint8_t* r = records.data() + i * h.record_length;
      write_i32(r, static_cast<int32_t>(i * 37));
      write_i32(r + 4, static_cast<int32_t>(i * 11 % 53));
      store_le<uint16_t>(r + 12, c.intensities[i]);
      r[14] = 0x11;
    }
    const std::string path =
        test::records_copc(local_.path(), "i" + std::to_string(n++), h, records);
    const SharedSource cloud = test::open_source(path);
    ASSERT_EQ(cloud->entries.size(), 1u);
    EXPECT_EQ(root_intensity_range(*cloud), c.want);
    Viewer v(kAllClasses, {});
    open_view_cloud(v, cloud, 1);
    EXPECT_EQ(v.intensity_range, c.want);
  }
  // No root node: the range is 0 to 1.
  auto rootless = std::make_shared<copcview::CopcSource>(*test::open_source(*box_));
  rootless->by_key.erase(VoxelKey{});
  EXPECT_EQ(root_intensity_range(*rootless), (std::array<uint16_t, 2>{0, 1}));
}

TEST(ViewNeedsRedraw, EachReasonForAnotherFrame) {
  Viewer v(kAllClasses, {});
  EXPECT_TRUE(view_needs_redraw(v));  // a new viewer draws its first frame
  v.redraw = false;
  EXPECT_FALSE(view_needs_redraw(v));
  for (size_t k = kForward; k <= kControl; ++k) {
    v.held = {};
    v.held[k] = true;
    EXPECT_EQ(view_needs_redraw(v), k <= kUp) << k;
  }
  v.held = {};
  v.loading = true;
  EXPECT_TRUE(view_needs_redraw(v));
  v.loading = false;
  v.speed_test.start = std::chrono::steady_clock::now();
  EXPECT_TRUE(view_needs_redraw(v));
  v.speed_test.start.reset();
  auto [gs, gr] = make_channel<std::optional<GroundMesh>>();
  v.ground_channel = std::move(gr);
  EXPECT_TRUE(view_needs_redraw(v));
  v.ground_channel.reset();
  auto [ss, sr] = make_channel<std::string>();
  v.stockpile_channel = std::move(sr);
  EXPECT_TRUE(view_needs_redraw(v));
  v.stockpile_channel.reset();
  auto [fs, fr] = make_channel<FenceSelection>();
  v.fence_job = FenceJob{std::move(fr), 0, std::make_shared<std::atomic<bool>>(false)};
  EXPECT_TRUE(view_needs_redraw(v));
  v.fence_job.reset();
  EXPECT_FALSE(view_needs_redraw(v));
}

// ---- The edit-list sidecar.

class ViewSidecars : public ViewOpen {
 protected:
  void SetUp() override {
    cloud_ = copy_of(*box_, "site.copc.laz");
    sidecar_ = cloud_ + ".ferlo-edits";
    auto stamp = identity_stamp(cloud_);
    ASSERT_TRUE(stamp);
    stamp_ = *stamp;
  }

  Viewer opened() {
    Viewer v(kAllClasses, {});
    open_view_cloud(v, test::open_source(cloud_), 1);
    return v;
  }

  // The view of a cloud whose sidecar of `size` bytes is more than any edit list for `points`
  // points takes: one warning, no edits, and the sidecar on disk marked as refused.
  void expect_refused_by_size(const Viewer& v, uint64_t size, uint64_t points) const {
    EXPECT_EQ(v.messages,
              (std::vector<HudLine>{
                  {format("{} is {} bytes, more than the {} that an edit list for the {} points of "
                          "its cloud can hold, so it is not read",
                          sidecar_, size, edit_list_byte_limit(points), points),
                   kWarningColour}}));
    EXPECT_TRUE(v.save_target && v.save_target->refused_sidecar_on_disk);
    EXPECT_EQ(*v.edits, EditList{});
  }

  static EditList some_edits() {
    EditList list;
    set_point_edit(list, VoxelKey{0, 0, 0, 0}, 3, {std::nullopt, true});
    set_point_edit(list, VoxelKey{0, 0, 0, 0}, 4, {std::nullopt, true});
    set_point_edit(list, VoxelKey{0, 0, 0, 0}, 9, {6, std::nullopt});
    return list;
  }

  std::string cloud_, sidecar_;
  IdentityStamp stamp_;
};

TEST_F(ViewSidecars, EachSidecarIsLoadedOrRefusedWithOneLine) {
  struct Case {
    const char* what;
    std::optional<std::vector<uint8_t>> bytes;  // none: no sidecar
    std::vector<HudLine> want;
    bool loaded;
  };
  std::vector<uint8_t> version2 = edit_list_bytes(some_edits(), stamp_.size, stamp_.modified);
  store_le<uint32_t>(version2.data() + 8, 2);
  // The right size and time, but runs the cloud's nodes cannot hold.
  const VoxelKey root{0, 0, 0, 0}, absent{9, 0, 0, 0};
  const auto root_points =
      static_cast<uint32_t>(test::open_source(cloud_)->by_key.at(root).point_count);
  EditList past_end = some_edits();
  set_run_edit(past_end, root, root_points, root_points + 10, {std::nullopt, true});
  EditList elsewhere = some_edits();
  set_point_edit(elsewhere, absent, 0, {2, std::nullopt});
  const std::vector<Case> cases = {
      {"none", std::nullopt, {}, false},
      {"zero bytes",
       std::vector<uint8_t>{},
       {{sidecar_ + " is not a Ferlo edit list", kWarningColour}},
       false},
      {"another version",
       version2,
       {{sidecar_ + " is edit list version 2; this reads 1", kWarningColour}},
       false},
      {"made for another state of the cloud",
       edit_list_bytes(some_edits(), stamp_.size + 1, stamp_.modified),
       {{format("{} was made for a different version of the point cloud (it was {} bytes, saved at "
                "{}; the file is now {} bytes, saved at {}).",
                sidecar_, stamp_.size + 1, utc_time_text(static_cast<int64_t>(stamp_.modified)),
                stamp_.size, utc_time_text(static_cast<int64_t>(stamp_.modified))),
         kWarningColour}},
       false},
      {"a run past its node's end",
       edit_list_bytes(past_end, stamp_.size, stamp_.modified),
       {{format("{}: an edit names point {} of node Key {{ level: 0, x: 0, y: 0, z: 0 }}, which "
                "has only {} points: the edits are for a different file",
                sidecar_, root_points, root_points),
         kWarningColour}},
       false},
      {"a node the cloud does not have",
       edit_list_bytes(elsewhere, stamp_.size, stamp_.modified),
       {{format("{}: the edits name a node Key {{ level: 9, x: 0, y: 0, z: 0 }} that {} does not "
                "have: they are for a different file",
                sidecar_, cloud_),
         kWarningColour}},
       false},
      {"valid",
       edit_list_bytes(some_edits(), stamp_.size, stamp_.modified),
       {{"loaded 3 edits from " + sidecar_, kInfoColour}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove_file_quietly(sidecar_);
    if (c.bytes) test::write_file_bytes(sidecar_, *c.bytes);
    Viewer v = opened();
    EXPECT_EQ(v.messages, c.want);
    ASSERT_TRUE(v.save_target);
    EXPECT_EQ(v.save_target->sidecar, sidecar_);
    EXPECT_EQ(v.save_target->size, stamp_.size);
    EXPECT_EQ(v.save_target->modified, stamp_.modified);
    EXPECT_EQ(v.save_target->refused_sidecar_on_disk, c.bytes && !c.loaded);
    EXPECT_EQ(*v.edits, c.loaded ? some_edits() : EditList{});
    EXPECT_EQ(v.edit_counts, c.loaded ? (EditCounts{3, 2, 1}) : EditCounts{});
    // The file is left as it was.
    if (c.bytes) {
      EXPECT_EQ(test::read_file_bytes(sidecar_), *c.bytes);
    }
  }
}

// A sidecar of gigabytes beside a cloud of a few thousand points is refused by its size: no
// list for the cloud can be that large, and reading it would take the memory it names.
TEST_F(ViewSidecars, ASidecarLargerThanAnyListForTheCloudIsRefusedByItsSize) {
  uint64_t points = 0;
  const auto source = test::open_source(cloud_);  // held: the loop borrows its entries
  for (const Entry& e : source->entries) {
    points += static_cast<uint64_t>(e.point_count);
  }
  ASSERT_GT(points, 0u);
  const uint64_t limit = edit_list_byte_limit(points);
  for (uint64_t size : {limit + 1, uint64_t{10} << 30}) {
    SCOPED_TRACE(size);
    remove_file_quietly(sidecar_);
    // A valid list with zeros after it, which the reader would pass over: only the size refuses.
    test::write_file_bytes(sidecar_, edit_list_bytes(some_edits(), stamp_.size, stamp_.modified));
    std::filesystem::resize_file(sidecar_, size);
    expect_refused_by_size(opened(), size, points);
  }
  // At the limit it is read: a list of this cloud.
  std::filesystem::resize_file(sidecar_, limit);
  EXPECT_EQ(*opened().edits, some_edits());
}

// A hierarchy that lies with its header. With the header alone claiming 2^40 points, the list
// is bound by the points the entries hold, so a sparse sidecar as large as 4096 points a byte of
// the file would allow is refused by its size, never read. With every
// entry claiming 2^31 - 1 points as well, no entry's chunk could hold its claim, every reader
// refuses each node, and no edit of them can land: the bound holds no point at all.
TEST_F(ViewSidecars, ASidecarIsBoundByThePointsTheHierarchyHoldsWhateverItsHeaderClaims) {
  const std::vector<uint8_t> original = test::read_file_bytes(cloud_);
  uint64_t held = 0;
  const auto source = test::open_source(cloud_);  // held: the loop borrows its entries
  for (const Entry& e : source->entries) held += static_cast<uint64_t>(e.point_count);
  for (const bool entries_lie : {false, true}) {
    SCOPED_TRACE(entries_lie);
    std::vector<uint8_t> bytes = original;
    const CopcInfo info = parse_copc_info(bytes.data() + kCopcInfoOffset);
    for (uint64_t at = info.root_page_offset;
         entries_lie && at < info.root_page_offset + info.root_page_size; at += kEntryBytes) {
      Entry e = parse_entry(bytes.data() + at);
      ASSERT_NE(e.point_count, -1) << "one page";
      e.point_count = 0x7FFFFFFF;
      store_entry(e, bytes.data() + at);
    }
    store_le<uint64_t>(bytes.data() + 247, uint64_t{1} << 40);
    remove_file_quietly(cloud_);
    test::write_file_bytes(cloud_, bytes);
    auto stamp = identity_stamp(cloud_);
    ASSERT_TRUE(stamp);
    const uint64_t points = entries_lie ? 0 : held;
    // As large as 4096 points a byte of the file would allow (1 GB for this small cloud).
    const uint64_t size = edit_list_byte_limit(4096 * stamp->size);
    remove_file_quietly(sidecar_);
    test::write_file_bytes(sidecar_, edit_list_bytes(some_edits(), stamp->size, stamp->modified));
    std::filesystem::resize_file(sidecar_, size);
    expect_refused_by_size(opened(), size, points);
  }
}

// A views file that did not read whole is named again with every cloud opened, until a keep
// moves it aside.
TEST_F(ViewSidecars, TheViewsFilesNoteComesBackWithEachCloud) {
  Viewer v(kAllClasses, {});
  v.views_note = "views.tsv: line 2 is not UTF-8 text";
  open_view_cloud(v, test::open_source(cloud_), 1);
  ASSERT_FALSE(v.messages.empty());
  EXPECT_EQ(v.messages.back(), (HudLine{"views.tsv: line 2 is not UTF-8 text", kWarningColour}));
}

// A sidecar refused because the cloud was copied or touched still holds the user's edits:
// the first save moves it aside under a new name, never over an older one, and says where.
TEST_F(ViewSidecars, TheFirstSaveKeepsARefusedSidecarAside) {
  const std::vector<uint8_t> stale =
      edit_list_bytes(some_edits(), stamp_.size, stamp_.modified + 60);
  test::write_file_bytes(sidecar_, stale);
  const std::vector<uint8_t> older{'k', 'e', 'e', 'p'};
  test::write_file_bytes(sidecar_ + ".refused", older);

  Viewer v = opened();
  ASSERT_TRUE(v.save_target && v.save_target->refused_sidecar_on_disk);
  auto edits = std::make_shared<EditList>();
  set_point_edit(*edits, VoxelKey{0, 0, 0, 0}, 1, {9, std::nullopt});
  v.edits = edits;
  autosave_edits(v);
  EXPECT_EQ(test::read_file_bytes(sidecar_ + ".refused"), older);
  EXPECT_EQ(test::read_file_bytes(sidecar_ + ".refused-2"), stale);
  auto saved = load_edit_list(sidecar_, stamp_.size, stamp_.modified, kAnyCloudPoints);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, *edits);
  ASSERT_FALSE(v.messages.empty());
  EXPECT_EQ(
      v.messages.back(),
      (HudLine{"the refused edit list was kept as " + sidecar_ + ".refused-2", kWarningColour}));
  EXPECT_EQ(v.edit_counts, (EditCounts{1, 0, 1}));

  // Later saves write over the sidecar they made; nothing more is moved.
  set_point_edit(*edits, VoxelKey{0, 0, 0, 0}, 2, {std::nullopt, true});
  v.messages.clear();
  autosave_edits(v);
  EXPECT_FALSE(path_exists(sidecar_ + ".refused-3"));
  EXPECT_TRUE(v.messages.empty());
  EXPECT_EQ(*load_edit_list(sidecar_, stamp_.size, stamp_.modified, kAnyCloudPoints), *edits);
  // With no edit left the sidecar goes.
  v.edits = std::make_shared<EditList>();
  autosave_edits(v);
  EXPECT_FALSE(path_exists(sidecar_));
  autosave_edits(v);
  EXPECT_TRUE(v.messages.empty());
}

// A FIFO in place of the sidecar would block a reader for ever: it is refused at once as a
// damaged sidecar, and the first save moves it aside like any refused list, never writing into
// it.
TEST_F(ViewSidecars, AFifoInPlaceOfTheSidecarIsRefusedAndKeptAside) {
  ASSERT_EQ(::mkfifo(sidecar_.c_str(), 0600), 0);
  Viewer v = opened();
  EXPECT_EQ(v.messages,
            (std::vector<HudLine>{{sidecar_ + ": " + kNotARegularFile, kWarningColour}}));
  ASSERT_TRUE(v.save_target && v.save_target->refused_sidecar_on_disk);
  EXPECT_EQ(*v.edits, EditList{});
  v.edits = std::make_shared<EditList>(some_edits());
  autosave_edits(v);
  EXPECT_TRUE(std::filesystem::is_fifo(sidecar_ + ".refused"));
  auto saved = load_edit_list(sidecar_, stamp_.size, stamp_.modified, kAnyCloudPoints);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, some_edits());
}

TEST_F(ViewSidecars, UndoingEverythingAfterARefusalStillKeepsTheRefusedFile) {
  const std::vector<uint8_t> foreign{'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 's', 't'};
  test::write_file_bytes(sidecar_, foreign);
  Viewer v = opened();
  ASSERT_EQ(v.messages.size(), 1u);
  autosave_edits(v);  // an empty list: the sidecar would be removed
  EXPECT_FALSE(path_exists(sidecar_));
  ASSERT_TRUE(path_exists(sidecar_ + ".refused"));
  EXPECT_EQ(test::read_file_bytes(sidecar_ + ".refused"), foreign);
}

TEST_F(ViewSidecars, AFailedSaveSaysSo) {
  Viewer v = opened();
  ASSERT_TRUE(std::filesystem::create_directory(sidecar_ + ".tmp"));
  v.edits = std::make_shared<EditList>(some_edits());
  autosave_edits(v);
  ASSERT_EQ(v.messages.size(), 1u);
  // The folder in the way is named, not reported as "File exists".
  EXPECT_EQ(v.messages[0].text, "the edits could not be saved: " + sidecar_ +
                                    ".tmp is a folder, in the way of the file that is written "
                                    "there first; move it away");
  EXPECT_EQ(v.messages[0].colour, kWarningColour);
  EXPECT_FALSE(path_exists(sidecar_));
}

}  // namespace
}  // namespace ferlo::viewer
