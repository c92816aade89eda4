// The ground surface on the viewer's side: the thread each open starts and the channel it
// answers on, and the mesh becoming the ground buffers.
#include "viewer/ground_surface.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "copcview/view_fixtures.hpp"
#include "support/test_support.hpp"
#include "viewer/open.hpp"
#include "viewer/recording_gpu.hpp"

namespace ferlo::viewer {
namespace {

// The vertices and indices of the answer, as the buffers hold them.
void expect_same_mesh(const GroundMesh& got, const GroundMesh& want) {
  EXPECT_EQ(got.cell, want.cell);
  ASSERT_EQ(got.vertices.size(), want.vertices.size());
  for (size_t i = 0; i < got.vertices.size(); ++i) {
    ASSERT_EQ(std::memcmp(&got.vertices[i], &want.vertices[i], sizeof(GroundVertex)), 0) << i;
  }
  EXPECT_EQ(got.indices, want.indices);
}

// Opening a second cloud while the first one's surface may still be in the making: the channel
// answers once, with the second cloud's mesh, and then closes.
TEST(GroundThread, EachOpenAnswersOnceForItsOwnCloud) {
  ferlo::test::TempDir dir;
  const SharedSource cone = ferlo::test::open_source(
      ferlo::test::shape_copc(dir.path(), "cone", "cone", 6, 40000, 16, " --classified"));
  const SharedSource plane = ferlo::test::open_source(
      ferlo::test::shape_copc(dir.path(), "plane", "plane", 6, 40000, 16, " --classified"));
  const std::optional<GroundMesh> cone_mesh = ground::ground_surface_of(*cone);
  const std::optional<GroundMesh> plane_mesh = ground::ground_surface_of(*plane);
  ASSERT_TRUE(cone_mesh && plane_mesh);
  ASSERT_NE(cone_mesh->vertices.front().z, plane_mesh->vertices.front().z);

  Viewer v(kAllClasses, {});
  open_view_cloud(v, cone, 1);
  ASSERT_TRUE(v.ground_channel);
  open_view_cloud(v, plane, 1);
  ASSERT_TRUE(v.ground_channel);
  std::optional<std::optional<GroundMesh>> answer = v.ground_channel->receive();
  ASSERT_TRUE(answer && *answer);
  expect_same_mesh(**answer, *plane_mesh);
  EXPECT_FALSE(v.ground_channel->receive());  // the thread ended with its one answer

  // A cloud with too few points answers "no surface".
  const SharedSource few = ferlo::test::open_source(
      ferlo::test::shape_copc(dir.path(), "few", "plane", 6, 2, 16, " --classified"));
  open_view_cloud(v, few, 1);
  answer = v.ground_channel->receive();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
}

GroundMesh square(float z, double cell) {
  GroundMesh m;
  m.cell = cell;
  m.vertices = {
      {0, 0, z, 0xff000000}, {2, 0, z, 0xff000000}, {0, 2, z, 0xff000000}, {2, 2, z, 0xff000000}};
  m.indices = {0, 1, 2, 1, 3, 2};
  return m;
}

// The mesh becomes "ground vertices" (the points' 20-byte layout, info 0) and "ground indices";
// a later mesh replaces it and its buffers go.
TEST(GroundReceipt, TheMeshBecomesTheGroundBuffersReplacingAnEarlierOne) {
  test::RecordingGpu gpu;
  Viewer v(kAllClasses, {});
  const GroundMesh first = square(-0.6f, 2.0);
  EXPECT_EQ(install_ground_mesh(v, gpu, first),
            "ground surface: 4 vertices, 2 triangles, 2.0 m cells\n");
  ASSERT_TRUE(v.ground);
  EXPECT_EQ(v.ground->index_count, 6u);
  ASSERT_EQ(gpu.live_count("ground vertices"), 1u);
  ASSERT_EQ(gpu.live_count("ground indices"), 1u);
  const std::vector<uint8_t>& bytes = gpu.live.at(v.ground->vertices).bytes;
  ASSERT_EQ(bytes.size(), 4 * 20u);
  for (size_t i = 0; i < 4; ++i) {
    const GroundVertex& g = first.vertices[i];
    const ferlo::test::VertexBytes want =
        ferlo::test::vertex_bytes(g.x, g.y, g.z, {0, 0, 0, 255}, 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 20 * i, want.data(), 20), 0) << i;
  }
  EXPECT_EQ(gpu.words(v.ground->indices), first.indices);

  const GroundSurface old = *v.ground;
  GroundMesh second = square(3.25f, 4.0);
  second.vertices.push_back({4, 4, 1, 0xff000000});
  second.indices.insert(second.indices.end(), {1, 4, 3});
  EXPECT_EQ(install_ground_mesh(v, gpu, second),
            "ground surface: 5 vertices, 3 triangles, 4.0 m cells\n");
  EXPECT_EQ(gpu.released, (std::vector<GpuBufferId>{old.vertices, old.indices}));
  EXPECT_EQ(gpu.live_count("ground vertices"), 1u);
  EXPECT_EQ(gpu.live_count("ground indices"), 1u);
  EXPECT_EQ(v.ground->index_count, 9u);
  EXPECT_EQ(gpu.words(v.ground->indices), second.indices);

  // A cloud in feet: its cells are feet.
  auto feet = std::make_shared<copcview::CopcSource>();
  feet->units = {"ft", "ft"};
  v.cloud = feet;
  EXPECT_EQ(install_ground_mesh(v, gpu, first),
            "ground surface: 4 vertices, 2 triangles, 2.0 ft cells\n");
  EXPECT_TRUE(gpu.misuse.empty());
}

}  // namespace
}  // namespace ferlo::viewer
