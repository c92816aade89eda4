// What a frame writes into the uniform blocks and the marker stream, from the viewer's display
// settings, the camera and the view size.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "copcview/view_node.hpp"
#include "viewer/camera.hpp"
#include "viewer/gpu_layout.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewer {

// "uniforms": the points and the ground. File colour is sent as elevation when the cloud has no
// colour; the elevation range is the open cloud's.
PointUniforms point_uniforms(const Viewer& viewer, const Mat4& vp, uint32_t width, uint32_t height);
// "marker uniforms": the same view, 16-pixel squares in their own colour, nothing hidden.
PointUniforms marker_uniforms(const Viewer& viewer, const Mat4& vp, uint32_t width,
                              uint32_t height);
// "markers": the first two picks, yellow then magenta.
std::vector<copcview::ViewVertex> marker_vertices(const Viewer& viewer);
// "edl uniforms", with the projection's far distance.
EdlUniforms edl_uniforms(const Viewer& viewer, double far, uint32_t width, uint32_t height);
// "text uniforms".
TextUniforms text_uniforms(uint32_t width, uint32_t height, float scale);

}  // namespace ferlo::viewer
