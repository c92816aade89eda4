/*
 * Converts a ground mesh to the points' vertex layout and swaps it in as the viewer's single
 * ground surface, whose GPU buffers the viewer owns through their handles.
 */
#include "viewer/ground_surface.hpp"

#include "base/text.hpp"

namespace ferlo::viewer {

std::vector<ViewVertex> ground_view_vertices(const GroundMesh& mesh) {
  std::vector<ViewVertex> out;
  out.reserve(mesh.vertices.size());
  for (const GroundVertex& g : mesh.vertices) {
    ViewVertex v;
    v.x = g.x;
    v.y = g.y;
    v.z = g.z;
    // Red is the lowest byte: 0xff102030 gives red 0x30, green 0x20, blue 0x10 and alpha 0xff.
    v.red = static_cast<uint8_t>(g.colour);
    v.green = static_cast<uint8_t>(g.colour >> 8);
    v.blue = static_cast<uint8_t>(g.colour >> 16);
    v.alpha = static_cast<uint8_t>(g.colour >> 24);
    v.info = 0;
    out.push_back(v);
  }
  return out;
}

std::string install_ground_mesh(Viewer& v, GpuBackend& gpu, const GroundMesh& mesh) {
  if (v.ground) {
    gpu.release_buffer(v.ground->vertices);
    gpu.release_buffer(v.ground->indices);
    // Cleared so that the viewer holds no released handles while the new mesh is uploaded.
    v.ground.reset();
  }
  GroundSurface surface = gpu.upload_ground_mesh(ground_view_vertices(mesh), mesh.indices);
  surface.index_count = static_cast<uint32_t>(mesh.indices.size());
  v.ground = surface;
  return format("ground surface: {} vertices, {} triangles, {:.1f} {} cells\n",
                mesh.vertices.size(), mesh.indices.size() / 3, mesh.cell,
                v.cloud ? std::string_view(v.cloud->units.length) : std::string_view("m"));
}

}  // namespace ferlo::viewer
