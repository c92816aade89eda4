// The 3D viewer's state: the `Viewer`, which holds everything about the open cloud, the camera,
// the display, the tools, the edits and the GPU objects, and the records it is made of. It is
// plain data owned by the UI thread; worker threads only ever see the channels and the shared,
// unchanging cloud and edit-list snapshots.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "copc/hierarchy.hpp"
#include "copcview/copc_source.hpp"
#include "copcview/view_node.hpp"
#include "edits/edits.hpp"
#include "fence/fence.hpp"
#include "ground/ground.hpp"
#include "viewer/edit_history.hpp"
#include "viewer/gpu_layout.hpp"

namespace ferlo::viewer {

using copcview::SharedSource;
using copcview::ViewVertex;
using SteadyTime = std::chrono::steady_clock::time_point;
using Vec3 = std::array<double, 3>;

// GPU objects are named by handles that the GPU back end hands out; 0 names none. Only the
// rendering hook touches the objects themselves.
using GpuBufferId = uint64_t;
using GpuTextureId = uint64_t;
class GpuBackend;
struct FramePlan;

// Colours pack red in the lowest byte and alpha in the highest.
inline constexpr uint32_t kInfoColour = 0xffb9afaa;
inline constexpr uint32_t kWarningColour = 0xff3ca0ff;

// One message line of the overlay. A line that is always shown (what the user's last action
// answered, a failure above all) keeps its rows when the picture is too small for every line;
// the others give way to it.
struct HudLine {
  std::string text;
  uint32_t colour = kInfoColour;
  bool always_shown = false;
  bool operator==(const HudLine&) const = default;
};

// A list whose items keep their storage from one frame to the next: `clear` only forgets how
// many are in use, so texts written again into reused items take no new memory once grown.
template <class T>
class ReusedList {
 public:
  void clear() { used_ = 0; }
  // The next item, holding whatever an earlier frame left in it.
  T& add() {
    if (used_ == items_.size()) items_.emplace_back();
    return items_[used_++];
  }
  size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  const T& operator[](size_t i) const { return items_[i]; }
  T& operator[](size_t i) { return items_[i]; }
  std::span<const T> items() const { return {items_.data(), used_}; }

 private:
  std::vector<T> items_;
  size_t used_ = 0;
};

// A text placed on the picture by the measurement overlay. An unrotated label's anchor is the
// top-left corner of its first character cell; a rotated one is centred on its anchor.
struct OverlayLabel {
  std::string text;
  std::array<float, 2> anchor{};  // pixels
  uint32_t colour = 0;
  bool rotated = false;
  float angle = 0;  // radians, when rotated
};

// The overlay one frame composes, kept so that later frames reuse its room.
struct OverlayScratch {
  ReusedList<HudLine> lines;
  std::vector<GlyphInstance> squares;
  ReusedList<OverlayLabel> labels;
  std::vector<GlyphInstance> glyphs;  // the glyph list, before it joins the backgrounds
};

// A loader's answer: a node's vertices, or a failure text. The text of a failed node does not
// name it in a way the frame could read, so the key comes along: absent only when the
// loader could not open the cloud at all.
struct NodeVertices {
  VoxelKey key;
  std::vector<ViewVertex> vertices;
};
struct NodeFailure {
  std::string text;
  std::optional<VoxelKey> key;
};
using LoadedNode = std::variant<NodeVertices, NodeFailure>;

// The ground thread's answer: a mesh in view coordinates, or none when no surface could be made.
using ground::GroundMesh;
using ground::GroundVertex;
struct GroundSurface {
  GpuBufferId vertices = 0;
  GpuBufferId indices = 0;
  uint32_t index_count = 0;
  bool operator==(const GroundSurface&) const = default;
};

// Selected point indices per node, each list ascending; the fence thread's answer: the selected
// points, or an error text ("cancelled" among them).
using fence::FenceSelection;
using fence::Selection;
struct FenceJob {
  Receiver<FenceSelection> receiver;
  uint8_t mode = 0;  // 0 replace, 1 add, 2 remove
  std::shared_ptr<std::atomic<bool>> cancel;
};

// One measurement of the point, distance, height or stockpile tool.
struct Measurement {
  std::vector<Vec3> points;  // view coordinates, in click order
  bool closed = false;
  uint8_t kind = 1;  // 1 point, 2 distance, 3 height, 4 stockpile
};

// One of the five kept views, in world coordinates.
struct SavedView {
  bool set = false;
  double x = 0, y = 0, z = 0, yaw = 0, pitch = 0;
};

// Where and against what the open cloud's edits are saved: the sidecar beside the cloud, and
// the cloud's size and modification time as they were at the open.
struct EditSaveTarget {
  std::string sidecar;
  uint64_t size = 0;
  uint64_t modified = 0;
  // A sidecar was found at the open and refused. It may hold edits that are still wanted (the
  // cloud was only copied or touched), so it is moved aside before the first save replaces it.
  bool refused_sidecar_on_disk = false;
};

// A node resident on the GPU.
struct GpuNode {
  GpuBufferId vertices = 0;
  uint64_t last_drawn = 0;
  GpuBufferId flags = 0;  // 0: the node draws with the shared zero flags
  uint32_t point_count = 0;
};

// Work on GPU objects that a callback has decided on; the frame carries it out first, since
// GPU objects may only be touched inside the rendering hook.
struct DeferredGpuWork {
  std::vector<GpuBufferId> release;
  // A new shared zero flags buffer of this many words, replacing the old one.
  std::optional<uint64_t> zero_flags_words;
  // Resident nodes whose flags are to be built again from the edits and the selection.
  std::vector<VoxelKey> refresh;
  bool operator==(const DeferredGpuWork&) const = default;
};

struct ClipBox {
  std::array<float, 3> lo{std::numeric_limits<float>::lowest(),
                          std::numeric_limits<float>::lowest(), 0.0f};
  std::array<float, 3> hi{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                          1.0f};
  bool on = false;
};

struct SpeedTest {
  std::optional<SteadyTime> start;  // absent: not running
  uint64_t frames = 0;
  uint64_t points = 0;
  Vec3 eye{};
  double yaw = 0, pitch = 0;
};

// The eight held keys, in this order.
enum HeldKey : size_t { kForward, kLeft, kBack, kRight, kDown, kUp, kShift, kControl };

inline constexpr uint32_t kAllClasses = 0xffffffffu;

// The hierarchy as the level of detail walks it, from the root in breadth-first order, so that
// a node's children lie side by side: each node holds its point count and which of its eight
// children the hierarchy has (bit 4i + 2j + k for child (2x + i, 2y + j, 2z + k)), the first of
// them at `first_child` and the others after it in that order. Nodes the root does not reach
// are left out: nothing ever selects them.
struct LodNode {
  VoxelKey key;
  uint32_t points = 0;
  int32_t first_child = -1;
  uint8_t children = 0;
};
struct LodTree {
  std::vector<LodNode> nodes;
  int32_t root = -1;  // no root entry: nothing is ever selected
};

// Room the frame's node work reuses, so that a frame allocates nothing per node once the
// vectors have grown.
struct NodeScratch {
  struct Candidate {
    double priority;
    int32_t node;
  };
  std::vector<Candidate> heap;
  std::vector<VoxelKey> listed;  // the drawn list, sorted, for the eviction's test
  std::vector<std::pair<uint64_t, VoxelKey>> stale;
};

struct Viewer {
  Viewer(uint32_t class_mask, SteadyTime created);

  // The open cloud and node loading; the two channels are present exactly while a cloud is.
  SharedSource cloud;
  std::optional<Sender<VoxelKey>> requests;
  std::optional<Receiver<LoadedNode>> loaded;
  std::shared_ptr<const LodTree> lod;
  std::unordered_set<VoxelKey, VoxelKeyHash> in_flight;
  // Nodes whose loading failed in this open: never requested again.
  std::unordered_set<VoxelKey, VoxelKeyHash> failed;
  std::unordered_map<VoxelKey, GpuNode, VoxelKeyHash> gpu_nodes;
  uint64_t gpu_points = 0;
  std::vector<VoxelKey> drawn;
  // The node at which the latest selection ran out of budget, if any. Its count is only its
  // entry's claim until its chunk is read, so it is read once ahead (`read_ahead`): a claim
  // its chunk does not hold then fails, and stops the selection no more.
  std::optional<VoxelKey> budget_stop;
  std::unordered_set<VoxelKey, VoxelKeyHash> read_ahead;
  GpuBufferId zero_flags = 0;  // labelled "zero flags"
  // As many words as the largest node decoded in this open, at least 1,024: never what an
  // entry only claims.
  uint64_t zero_flags_words = 1024;
  uint64_t point_budget = 6'000'000;
  double detail = 1.5;  // pixels
  std::array<uint16_t, 2> intensity_range{0, 1};
  std::optional<EditSaveTarget> save_target;
  // Where picking and the workers read nodes again; empty: the open cloud's file (tests put
  // nodes held in memory here).
  copcview::NodeRecordOpener node_records;

  // Workers.
  std::optional<Receiver<std::optional<GroundMesh>>> ground_channel;
  std::optional<GroundSurface> ground;
  std::optional<Receiver<std::string>> stockpile_channel;
  std::optional<std::string> stockpile_text;
  std::optional<FenceJob> fence_job;

  // The frame.
  SteadyTime last_frame_time;
  SteadyTime status_time;
  uint64_t frame_counter = 0;
  uint32_t fps_frames = 0;
  double fps_seconds = 0;
  // The time of the last frame counted toward the rate.
  double last_counted_seconds = 0;
  // The previous frame asked for this one and no repaint found the view idle since: this frame
  // was drawn back to back with it, and its time is frame time rather than a wait.
  bool back_to_back = false;
  std::string status_text;
  std::string fps_text = "- fps";
  std::string idle_text = "Choose a .copc.laz file above, or make one in the Index tab.";
  uint32_t view_width = 1, view_height = 1;  // physical pixels
  double scale_factor = 1.0;
  bool redraw = true;
  bool loading = false;
  SpeedTest speed_test;
  std::optional<std::string> speed_report;

  // Display settings.
  float point_size = 2.0f;
  uint32_t colour_mode = 0;  // 0 RGB, 1 elevation, 2 class, 3 intensity
  float edl_strength = 0.4f;
  uint32_t background = 0;  // 0 sky, 1 dark, 2 white, 3 black
  uint32_t class_mask = kAllClasses;
  bool edl_on = true, compare = false, ground_shown = false;
  bool show_deleted = false;
  ClipBox clip;
  uint8_t text_mode = 0;  // 0 one hint line, 1 full help, 2 no text

  // Camera, input and tools.
  Vec3 eye{};
  double yaw = 0, pitch = 0;
  // The camera the home view last set, and the picture size it was fitted to: while the camera
  // stays there, a picture that settles to another size is framed again.
  struct HomePose {
    Vec3 eye{};
    double yaw = 0, pitch = 0;
    uint32_t width = 0, height = 0;
  };
  std::optional<HomePose> home_pose;
  double fly_speed = 10.0, reset_speed = 10.0;
  std::array<bool, 8> held{};
  bool look = false, ground_pan = false, vertical_pan = false, speed_drag = false;
  double drag_distance = 0;
  std::array<double, 2> cursor{};
  uint8_t tool = 0;  // 0 none, 1 point, 2 distance, 3 height, 4 stockpile, 5 fence
  std::vector<Vec3> picks;
  std::vector<Measurement> measurements;
  std::vector<std::array<double, 2>> fence_outline;

  // The overlay's message lines.
  std::vector<HudLine> messages;

  // Edits: the list is shared read-only with worker threads, and copied before a change.
  std::shared_ptr<const EditList> edits = std::make_shared<EditList>();
  Selection selection;
  std::vector<EditStep> undo, redo;
  uint64_t change_total = 0;
  EditCounts edit_counts;

  std::array<SavedView, 5> views{};
  std::optional<std::string> views_file;  // views.tsv; none without a home folder
  // Why views.tsv did not read whole when the viewer was made, shown as a message line until a
  // keep moves the file aside.
  std::optional<std::string> views_note;

  DeferredGpuWork gpu_work;
  NodeScratch scratch;
  OverlayScratch overlay;
  // The frame's plan, kept so that its lists keep their room from one frame to the next.
  std::shared_ptr<FramePlan> frame_plan;
};

// The one message line that replaces the others.
inline void set_message(Viewer& v, std::string text, uint32_t colour) {
  v.messages.assign(1, HudLine{std::move(text), colour});
}

}  // namespace ferlo::viewer
