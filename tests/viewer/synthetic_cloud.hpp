// Clouds made in memory for the camera, input and level-of-detail tests: a hierarchy of chosen
// nodes and counts with no file behind it.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "copcview/copc_source.hpp"
#include "viewer/camera.hpp"
#include "viewer/lod.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewer::test {

// A cloud of half-size `radius`, root spacing `spacing` and height range z_min..z_max (view
// coordinates) holding these (key, point count) nodes.
inline std::shared_ptr<copcview::CopcSource> synthetic_cloud(
    const std::vector<std::pair<VoxelKey, int32_t>>& nodes, double radius = 100,
    double spacing = 10, double z_min = -20, double z_max = 30) {
  auto c = std::make_shared<copcview::CopcSource>();
  c->path = "synthetic.copc.laz";
  c->half_size = radius;
  c->spacing = spacing;
  c->z_min = z_min;
  c->z_max = z_max;
  c->record_length = 30;
  c->point_format = 6;
  for (const auto& [key, count] : nodes) {
    Entry e;
    e.key = key;
    e.point_count = count;
    c->entries.push_back(e);
    c->by_key.emplace(key, e);
    // The header's total, as a file's is: the sum of its nodes.
    if (count > 0) c->point_count += static_cast<uint64_t>(count);
  }
  return c;
}

// A viewer showing the cloud (no loaders) in a picture of w x h physical pixels, from the home
// view; redraw cleared so that the tests see what sets it.
inline void show(Viewer& v, std::shared_ptr<const copcview::CopcSource> cloud, uint32_t w = 800,
                 uint32_t h = 600) {
  v.cloud = cloud;
  v.lod = build_lod_tree(*cloud);
  v.view_width = w;
  v.view_height = h;
  v.fly_speed = v.reset_speed = cloud->half_size / 40;
  v.clip.lo[2] = static_cast<float>(cloud->z_min);
  v.clip.hi[2] = static_cast<float>(cloud->z_max);
  frame_cloud(v);
  v.redraw = false;
}

}  // namespace ferlo::viewer::test
