// The ground surface on the viewer's side: the mesh the ground thread answered with becomes the
// GPU buffers the frame draws under the points, and the T key shows or hides it.
#pragma once

#include <string>

#include "viewer/gpu_backend.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewer {

// The ground vertices as the points pipeline's vertex layout holds them: the same position and
// colour, info 0.
std::vector<ViewVertex> ground_view_vertices(const GroundMesh& mesh);

// Uploads the mesh as "ground vertices" and "ground indices" and makes it the viewer's ground
// surface, releasing the buffers of an earlier one. Returns the line for standard error,
// "ground surface: {} vertices, {} triangles, {:.1} m cells" with its line end.
std::string install_ground_mesh(Viewer& viewer, GpuBackend& gpu, const GroundMesh& mesh);

}  // namespace ferlo::viewer
