#include "viewer/open.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "base/pool.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "edits/edit_file.hpp"
#include "ground/ground.hpp"
#include "viewer/camera.hpp"
#include "viewer/grouped_count.hpp"
#include "viewer/loader.hpp"
#include "viewer/lod.hpp"
#include "viewer/views.hpp"

namespace ferlo::viewer {
namespace {

constexpr const char* kIndexHint = ". Make a COPC file in the Index (COPC) tab first.";

// The thread builds the cloud's ground surface and answers once; its sender goes with it, so
// the frame also sees the channel disconnected should no answer come.
Receiver<std::optional<GroundMesh>> start_ground_thread(const SharedSource& cloud) {
  auto [sender, receiver] = make_channel<std::optional<GroundMesh>>();
  // The thread works on the process-wide pool: the hold, taken before it starts, keeps the
  // process's end from tearing the pool down under it (a window closed while the surface is
  // still being built).
  try {
    std::thread([sender = std::move(sender), cloud, hold = PoolThreadHold()]() mutable {
      const PoolThreadHold held = std::move(hold);
      ground::build_ground_surface(sender, *cloud);
    }).detach();
  } catch (const std::system_error&) {
    viewer_invariant_failed("the ground thread could not be started");
  }
  return std::move(receiver);
}

// The text up to its first line break (a carriage return before it removed).
std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// Reads the sidecar of the save target into the viewer's edit list, or notes its refusal.
void read_sidecar(Viewer& v, EditSaveTarget& target) {
  // No sidecar: the edits start empty, without a word.
  if (!file_metadata(target.sidecar)) return;
  // The points the entries hold bound the list: its edits can name no others.
  const uint64_t points = editable_points(v.cloud->entries, target.size);
  auto list = load_edit_list(target.sidecar, target.size, target.modified, points);
  // A list that names points the cloud does not have is refused here like any other, rather
  // than shown as edits that only the saved copy would find wrong.
  if (list) {
    const Status fits = check_edits_fit_nodes(*list, v.cloud->entries, v.cloud->path);
    if (!fits) list = make_error(format("{}: {}", target.sidecar, fits.error()));
  }
  if (!list) {
    target.refused_sidecar_on_disk = true;
    std::string line = first_line(list.error());
    set_message(v, line.empty() ? "edit list refused" : std::move(line), kWarningColour);
    return;
  }
  auto edits = std::make_shared<EditList>(std::move(list).value());
  v.edit_counts = count_edits(*edits);
  v.edits = std::move(edits);
  set_message(v, format("loaded {} edits from {}", v.edit_counts.points, target.sidecar),
              kInfoColour);
}

// Releases the GPU objects of everything resident: the frame frees them.
void drop_gpu_objects(Viewer& v) {
  for (const auto& [key, node] : v.gpu_nodes) {
    v.gpu_work.release.push_back(node.vertices);
    if (node.flags != 0) v.gpu_work.release.push_back(node.flags);
  }
  v.gpu_nodes.clear();
  v.gpu_points = 0;
  if (v.ground) {
    v.gpu_work.release.push_back(v.ground->vertices);
    v.gpu_work.release.push_back(v.ground->indices);
    v.ground.reset();
  }
}

// Moves a refused sidecar out of the way of the first save: the name it went to, or nothing
// when it has gone already.
Result<std::optional<std::string>> keep_refused_sidecar(const std::string& sidecar) {
  if (!path_exists(sidecar)) return std::optional<std::string>();
  for (int n = 1; n < 10000; ++n) {
    const std::string to = sidecar + ".refused" + (n == 1 ? std::string() : format("-{}", n));
    auto moved = rename_if_free(sidecar, to);
    if (!moved) return make_error(format("{}: {}", sidecar, moved.error()));
    if (*moved) return std::optional<std::string>(to);
  }
  return make_error(format("{}: every name to keep it under is taken", sidecar));
}

Status remove_sidecar(const std::string& sidecar) {
  if (::unlink(sidecar.c_str()) != 0 && errno != ENOENT) {
    return make_error(format("{}: {}", sidecar, os_error_text(errno)));
  }
  return ok_status();
}

// The refusal of a cloud whose hierarchy has no entry at the root's key: nothing of it can be
// placed in the octree, so nothing would ever be drawn.
std::string no_root_text(const copcview::CopcSource& c) {
  return format(
      "{} cannot be shown: its hierarchy has no root node ({}), so none of its {} nodes can be "
      "placed in the octree",
      c.path, key_text(VoxelKey{0, 0, 0, 0}), format_grouped_count(c.entries.size()));
}

// The refusal of a cloud whose COPC info record cannot place the octree: a cube whose
// half-size is not a finite size above 0, or larger than any coordinate of the file can reach
// (2^32 steps of its coarsest scale), or a root spacing that is not above 0 or is more than the
// cube's edge. Every node's box follows from the cube, so none could be placed or drawn.
std::optional<std::string> unplaceable_octree_text(const copcview::CopcSource& c) {
  const auto refuse = [&c](std::string_view what) {
    return format("{} cannot be shown: {}, so none of its {} nodes can be placed in the octree",
                  c.path, what, format_grouped_count(c.entries.size()));
  };
  const double h = c.half_size;
  if (!std::isfinite(h) || !(h > 0)) {
    return refuse(format("the half-size of its COPC info record is {}, not a size above 0", h));
  }
  double scale = 0;
  for (double s : c.scale) scale = std::max(scale, std::abs(s));
  const double reach = std::ldexp(scale, 32);
  if (std::isfinite(reach) && reach > 0 && h > reach) {
    return refuse(format(
        "the half-size of its COPC info record is {}, more than the {} that its coordinates can "
        "reach",
        h, reach));
  }
  const double s = c.spacing;
  if (!std::isfinite(s) || !(s > 0) || s > 2 * h) {
    return refuse(format(
        "the root spacing of its COPC info record is {}, not a spacing above 0 and within the "
        "octree's edge of {}",
        s, 2 * h));
  }
  return std::nullopt;
}

// What the open's status adds for the entries the octree leaves out.
std::string left_out_text(const copcview::UnplacedEntries& left) {
  return format("; {} {} of {} {} cannot be placed in the octree and {} left out",
                format_grouped_count(left.nodes), left.nodes == 1 ? "node" : "nodes",
                format_grouped_count(left.points), left.points == 1 ? "point" : "points",
                left.nodes == 1 ? "is" : "are");
}

}  // namespace

Viewer::Viewer(uint32_t mask, SteadyTime created)
    : last_frame_time(created), status_time(created), class_mask(mask) {
  gpu_work.zero_flags_words = zero_flags_words;
}

std::string open_from_page(ViewerHolder& holder, std::string_view path_text) {
  std::string_view path = trim_unicode_white(path_text);
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  if (path.empty()) return "Choose a .copc.laz file.";
  auto cloud = copcview::open_copc_source(path);
  if (!cloud) {
    std::string text = cloud.error();
    if (text.find("ordinary LAS or LAZ") != std::string::npos) text += kIndexHint;
    return text;
  }
  const copcview::CopcSource& c = **cloud;
  if (c.by_key.count(VoxelKey{0, 0, 0, 0}) == 0) return no_root_text(c);
  if (auto refused = unplaceable_octree_text(c)) return *std::move(refused);
  // A damaged key would otherwise make its node and everything below it vanish without a word.
  const copcview::UnplacedEntries left_out = copcview::unplaced_entries(c);
  // The points the hierarchy holds are what the view can show; the header's total is a claim
  // that is told beside them where it is another number.
  uint64_t held = 0;
  for (const Entry& e : c.entries) held += static_cast<uint64_t>(std::max(e.point_count, 0));
  std::string status = format("{} points, {} {}, root spacing {:.2f} {}",
                              format_grouped_count(held), format_grouped_count(c.entries.size()),
                              c.entries.size() == 1 ? "node" : "nodes", c.spacing, c.units.length);
  if (held != c.point_count) {
    status += format("; its header claims {} points", format_grouped_count(c.point_count));
  }
  if (left_out.nodes > 0) status += left_out_text(left_out);
  auto h = holder.borrow();
  if (h->viewer) {
    open_view_cloud(*h->viewer, std::move(cloud).value(), h->loader_threads);
  } else {
    h->pending_cloud = std::move(cloud).value();
  }
  return status;
}

Viewer& create_viewer(HolderState& holder, SteadyTime now) {
  Viewer& v = holder.viewer.emplace(holder.class_mask, now);
  v.views_file = holder.views_file;
  ReadViews read = read_saved_views(v.views_file);
  v.views = read.views;
  if (v.views_file) v.views_note = views_read_note(read, *v.views_file);
  if (holder.pending_cloud) {
    SharedSource cloud = std::move(holder.pending_cloud);
    holder.pending_cloud.reset();
    open_view_cloud(v, std::move(cloud), holder.loader_threads);
  } else if (v.views_note) {
    set_message(v, *v.views_note, kWarningColour);
  }
  return v;
}

void open_view_cloud(Viewer& v, SharedSource cloud, uint64_t loader_threads) {
  v.redraw = true;
  auto [request_sender, request_receiver] = make_channel<VoxelKey>();
  auto [loaded_sender, loaded_receiver] = make_channel<LoadedNode>();
  auto requests = std::make_shared<SharedRequests>(std::move(request_receiver));
  start_view_loaders(std::max<uint64_t>(loader_threads, 1), loaded_sender, requests, cloud);
  loaded_sender.reset();
  // The old loaders end by themselves: their queue closes and their replies have nowhere to go.
  v.requests = std::move(request_sender);
  v.loaded = std::move(loaded_receiver);
  v.in_flight.clear();
  v.failed.clear();
  v.budget_stop.reset();
  v.read_ahead.clear();
  v.cloud = cloud;
  v.lod = build_lod_tree(*cloud);

  drop_gpu_objects(v);
  v.drawn.clear();
  v.picks.clear();
  v.messages.clear();
  v.measurements.clear();
  // A ground or stockpile thread of the previous cloud finds its receiver gone.
  v.ground_channel = start_ground_thread(cloud);
  v.stockpile_channel.reset();
  v.stockpile_text.reset();
  v.edits = std::make_shared<EditList>();
  v.undo.clear();
  v.redo.clear();
  v.selection.clear();
  v.change_total = 0;
  v.fence_outline.clear();
  if (v.fence_job) {
    v.fence_job->cancel->store(true);
    v.fence_job.reset();
  }
  v.save_target.reset();
  v.edit_counts = {};
  if (v.zero_flags != 0) v.gpu_work.release.push_back(v.zero_flags);
  v.zero_flags = 0;
  // The zero flags grow as decoded nodes are uploaded, so a count that a damaged
  // entry claims never sizes them.
  v.zero_flags_words = 1024;
  v.gpu_work.zero_flags_words = v.zero_flags_words;

  auto stamp = identity_stamp(cloud->path);
  if (stamp) {
    EditSaveTarget target{default_edit_list_path(cloud->path), stamp->size, stamp->modified};
    read_sidecar(v, target);
    v.save_target = std::move(target);
  } else {
    // Without the cloud's size and time no edit could be saved against it; say so now rather
    // than let every later edit look saved.
    set_message(v, format(kUnsavableEdits, stamp.error()), kWarningColour);
  }

  // Said again with each cloud until a keep moves the file aside: the views it lost are the
  // user's to look for.
  if (v.views_note) v.messages.push_back(HudLine{*v.views_note, kWarningColour});

  clear_clip(v);
  v.intensity_range = root_intensity_range(*cloud);
  v.fly_speed = v.reset_speed = cloud->half_size / 40;
  v.status_text.clear();
  v.redraw = true;
  home_camera(v);
}

bool view_needs_redraw(const Viewer& v) {
  if (v.speed_test.start || v.redraw || v.loading) return true;
  if (v.ground_channel || v.stockpile_channel || v.fence_job) return true;
  for (size_t k = kForward; k <= kUp; ++k) {
    if (v.held[k]) return true;
  }
  return false;
}

std::array<uint16_t, 2> root_intensity_range(const copcview::CopcSource& cloud) {
  auto file = InFile::open(cloud.path);
  if (!file) return {0, 1};
  auto root = copcview::decode_view_node(*file, cloud, VoxelKey{0, 0, 0, 0});
  if (!root || root->infos.empty()) return {0, 1};
  std::vector<uint16_t> values(root->infos.size());
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<uint16_t>(root->infos[i] >> 8);
  }
  std::sort(values.begin(), values.end());
  const double last = static_cast<double>(values.size() - 1);
  const uint16_t low = values[static_cast<size_t>(std::floor(last * 0.02))];
  uint16_t high = values[static_cast<size_t>(std::floor(last * 0.98))];
  const uint16_t above = low == 0xFFFF ? low : static_cast<uint16_t>(low + 1);
  if (high < above) high = above;
  return {low, high};
}

namespace {

// Bounds a writer left unset or made wrong would aim the camera away from the points.
bool bounds_trusted(const copcview::CopcSource& cloud, int axis) {
  const double r = cloud.half_size;
  const double lo = cloud.bounds_lo[axis], hi = cloud.bounds_hi[axis];
  const double mid = lo + (hi - lo) / 2;
  return lo <= hi && mid >= -r && mid <= r;
}

// How far from the target, along the forward axis, the eye must stand for every corner of the
// points' box to lie inside the picture. An axis whose bounds are not trusted adds no extent,
// and bounds past the cube end at it, since no point lies outside the cube.
double fitting_distance(const Viewer& v, const Vec3& target, const CameraAxes& a) {
  const copcview::CopcSource& cloud = *v.cloud;
  const double r = cloud.half_size;
  const bool sized = v.view_width > 0 && v.view_height > 0;
  const double tan_y = kTanHalfFov;
  const double tan_x = sized ? kTanHalfFov * v.view_width / v.view_height : kTanHalfFov;
  double need = 0;
  for (int corner = 0; corner < 8; ++corner) {
    Vec3 q{};
    for (int k = 0; k < 3; ++k) {
      const double bound = corner >> k & 1 ? cloud.bounds_hi[k] : cloud.bounds_lo[k];
      q[k] = bounds_trusted(cloud, k) ? std::clamp(bound, -r, r) - target[k] : 0.0;
    }
    const auto along = [&](const Vec3& axis) {
      return q[0] * axis[0] + q[1] * axis[1] + q[2] * axis[2];
    };
    // In front of the near plane, and within the field of view across and up.
    const double depth =
        std::max({near_plane(v), std::abs(along(a.right)) / tan_x, std::abs(along(a.up)) / tan_y});
    need = std::max(need, depth - along(a.forward));
  }
  return need;
}

}  // namespace

Vec3 home_target(const copcview::CopcSource& cloud) {
  Vec3 target{};
  for (int a = 0; a < 3; ++a) {
    const double lo = cloud.bounds_lo[a], hi = cloud.bounds_hi[a];
    if (bounds_trusted(cloud, a)) target[a] = lo + (hi - lo) / 2;
  }
  return target;
}

void home_camera(Viewer& v) {
  if (!v.cloud) return;
  const double r = v.cloud->half_size;
  const Vec3 c = home_target(*v.cloud);
  v.yaw = std::atan2(1.7 * r, 0.0);
  v.pitch = std::atan2(-r, 1.7 * r);
  // A few high points far above the ground make the box tall: from the usual distance its
  // near foot falls below the picture, so the eye steps back along the same line until the
  // whole box is in view.
  const double usual = std::hypot(1.7 * r, r);
  const double needed = fitting_distance(v, c, camera_axes(v.yaw, v.pitch));
  const double k = usual > 0 && needed > usual ? needed / usual : 1.0;
  v.eye = {c[0], c[1] - 1.7 * r * k, c[2] + r * k};
  v.home_pose = Viewer::HomePose{v.eye, v.yaw, v.pitch, v.view_width, v.view_height};
}

void keep_home_view_fitted(Viewer& v) {
  if (!v.cloud || !v.home_pose) return;
  const Viewer::HomePose& home = *v.home_pose;
  const bool untouched = v.eye == home.eye && v.yaw == home.yaw && v.pitch == home.pitch;
  const bool resized = v.view_width != home.width || v.view_height != home.height;
  if (untouched && resized) home_camera(v);
}

bool autosave_edits(Viewer& v) {
  v.edit_counts = count_edits(*v.edits);
  if (!v.save_target) return true;
  EditSaveTarget& target = *v.save_target;
  std::optional<HudLine> kept;
  if (target.refused_sidecar_on_disk) {
    auto moved = keep_refused_sidecar(target.sidecar);
    if (!moved) {
      set_message(v, format("the edits could not be saved: {}", moved.error()), kWarningColour);
      return false;
    }
    target.refused_sidecar_on_disk = false;
    if (*moved) {
      kept = HudLine{format("the refused edit list was kept as {}", **moved), kWarningColour};
    }
  }
  const Status saved = v.edits->nodes.empty() ? remove_sidecar(target.sidecar)
                                              : write_edit_list(*v.edits, target.sidecar,
                                                                target.size, target.modified);
  if (!saved) {
    set_message(v, format("the edits could not be saved: {}", saved.error()), kWarningColour);
  }
  if (kept) v.messages.push_back(std::move(*kept));
  return saved.ok();
}

}  // namespace ferlo::viewer
