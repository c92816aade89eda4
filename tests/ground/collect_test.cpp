// The ground surface from COPC files made at test time: which nodes are read, how the reading
// is cut into tasks and what a file or node that cannot be read leaves out, and the surface of
// a cone standing on classified flat ground.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/pool.hpp"
#include "copcview/view_fixtures.hpp"
#include "copcview/view_node.hpp"
#include "ground/ground.hpp"
#include "support/test_support.hpp"

namespace ferlo::ground {
namespace {

struct Workers {
  explicit Workers(unsigned n) { rebuild_pool_for_tests(n); }
  ~Workers() { rebuild_pool_for_tests(0); }
};

// The cone on flat ground, 60,000 points, with the flat ground class 2 and the cone class 1;
// nodes of 16 voxels a side, so that the octree goes deeper than the levels the ground reads.
class GroundFromFile : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    cone_ = new copcview::SharedSource(test::open_source(
        test::shape_copc(dir_->path(), "cone", "cone", 6, 60000, 16, " --classified")));
  }
  static void TearDownTestSuite() {
    delete cone_;
    delete dir_;
  }
  static const copcview::CopcSource& cone() { return **cone_; }

  static test::TempDir* dir_;
  static copcview::SharedSource* cone_;
};

test::TempDir* GroundFromFile::dir_ = nullptr;
copcview::SharedSource* GroundFromFile::cone_ = nullptr;

// The samples of one node, decoded on their own.
std::vector<GroundSample> node_samples(const copcview::CopcSource& cloud, const VoxelKey& key) {
  auto file = InFile::open(cloud.path);
  if (!file) std::abort();
  auto node = copcview::decode_view_node(*file, cloud, key);
  if (!node) std::abort();
  std::vector<GroundSample> out;
  for (size_t i = 0; i < node->positions.size(); ++i) {
    const auto& p = node->positions[i];
    out.push_back({p[0], p[1], p[2], static_cast<uint8_t>(node->infos[i] & 0xFF)});
  }
  return out;
}

void expect_same(const std::vector<GroundSample>& got, const std::vector<GroundSample>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(got[i].x == want[i].x && got[i].y == want[i].y && got[i].z == want[i].z &&
                got[i].class_ == want[i].class_)
        << i;
  }
}

TEST_F(GroundFromFile, TheCoarseLevelsAreReadFourNodesToATask) {
  const double base_cell = ground_base_cell(cone().half_size);
  const int level = ground_deepest_level(cone().spacing, base_cell);
  ASSERT_EQ(base_cell, 2.0);
  ASSERT_EQ(level, 3);  // a root spacing of about 6.25 m
  int deepest = 0;
  for (const Entry& e : cone().entries) deepest = std::max(deepest, e.key.level);
  ASSERT_GT(deepest, level);

  std::vector<VoxelKey> want_keys;
  for (const Entry& e : cone().entries) {
    if (e.point_count > 0 && e.key.level <= level) want_keys.push_back(e.key);
  }
  const std::vector<VoxelKey> keys = ground_node_keys(cone(), level);
  EXPECT_EQ(keys, want_keys);
  ASSERT_GT(keys.size(), 8 * 4u);  // more tasks than workers

  Workers w(8);
  const auto parts = ground_collect_points(keys, cone());
  ASSERT_EQ(parts.size(), (keys.size() + 3) / 4);
  for (size_t t = 0; t < parts.size(); ++t) {
    SCOPED_TRACE(t);
    std::vector<GroundSample> want;
    for (size_t i = 4 * t; i < std::min(keys.size(), 4 * t + 4); ++i) {
      const std::vector<GroundSample> node = node_samples(cone(), keys[i]);
      want.insert(want.end(), node.begin(), node.end());
    }
    expect_same(parts[t], want);
  }
}

TEST_F(GroundFromFile, WhatCannotBeReadGivesNoSamplesAndNoError) {
  const std::vector<VoxelKey> keys = ground_node_keys(cone(), 3);
  Workers w(8);
  // A file that has gone: every task comes back empty.
  auto gone = std::make_shared<copcview::CopcSource>(cone());
  gone->path = dir_->file("gone.copc.laz");
  const auto none = ground_collect_points(keys, *gone);
  ASSERT_EQ(none.size(), (keys.size() + 3) / 4);
  for (const auto& p : none) EXPECT_TRUE(p.empty());

  // A node whose chunk runs past the end of the file: its task keeps its other nodes.
  const size_t broken = 5;  // the second node of the second task
  auto damaged = std::make_shared<copcview::CopcSource>(cone());
  damaged->by_key.at(keys[broken]).offset = 1ull << 40;
  const auto parts = ground_collect_points(keys, *damaged);
  std::vector<GroundSample> want;
  for (size_t i = 4; i < 8; ++i) {
    if (i == broken) continue;
    const std::vector<GroundSample> node = node_samples(cone(), keys[i]);
    want.insert(want.end(), node.begin(), node.end());
  }
  ASSERT_GE(parts.size(), 2u);
  expect_same(parts[1], want);
  EXPECT_FALSE(node_samples(cone(), keys[broken]).empty());
}

// The cone's points are class 1, so its footprint is a hole in the ground's heights, small
// enough to fill from the flat ground around it: the whole square gets a flat surface 0.6 m
// below the ground.
TEST_F(GroundFromFile, ACloudBecomesOneFlatSurfaceUnderItsConeAndGround) {
  std::optional<GroundMesh> mesh;
  {
    Workers w(8);
    mesh = ground_surface_of(cone());
  }
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->cell, 2.0);
  const auto ground_z = static_cast<float>(0 - cone().centre[2]);
  float min_x = 1e30f, max_x = -1e30f;
  for (const GroundVertex& v : mesh->vertices) {
    EXPECT_NEAR(v.z, ground_z - 0.6f, 1e-3) << v.x << ", " << v.y;
    min_x = std::min(min_x, v.x);
    max_x = std::max(max_x, v.x);
  }
  // Every cell of the 100 m square has a vertex.
  const auto cols = static_cast<size_t>(std::lround((max_x - min_x) / 2)) + 1;
  EXPECT_EQ(cols, 50u);
  EXPECT_EQ(mesh->vertices.size(), cols * cols);
  EXPECT_EQ(mesh->indices.size(), 6 * (cols - 1) * (cols - 1));

  Workers one(1);
  const std::optional<GroundMesh> alone = ground_surface_of(cone());
  ASSERT_TRUE(alone);
  ASSERT_EQ(alone->vertices.size(), mesh->vertices.size());
  for (size_t i = 0; i < alone->vertices.size(); ++i) {
    ASSERT_EQ(alone->vertices[i].z, mesh->vertices[i].z);
  }
  EXPECT_EQ(alone->indices, mesh->indices);
}

// The same cone written in feet, and in US survey feet with heights in metres (the generator's
// --true-size: the land of the cloud in metres, in other units): each gets the surface of the
// cloud in metres, cell for cell, in its own units: 2 m cells (6.56 ft), every cell of the
// square filled, 0.6 m below the ground. Cells of 2 ft would hold too few points.
TEST_F(GroundFromFile, ACloudInFeetGetsTheSurfaceOfItsCopyInMetres) {
  std::optional<GroundMesh> metres;
  {
    Workers w(8);
    metres = ground_surface_of(cone());
  }
  ASSERT_TRUE(metres);
  const double us = 1200.0 / 3937;
  const struct {
    const char* crs;
    double across, up;  // metres per unit
  } cases[] = {{"wkt-ft", 0.3048, 0.3048}, {"wkt-us-ft-m", us, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.crs);
    const copcview::SharedSource cloud = test::open_source(
        test::shape_copc(dir_->path(), c.crs, "cone", 6, 60000, 16,
                         std::string(" --classified --true-size --crs ") + c.crs));
    ASSERT_NEAR(*cloud->units.length_metres, c.across, 1e-12);
    ASSERT_EQ(cloud->units.height_metres, c.up);
    std::optional<GroundMesh> mesh;
    {
      Workers w(8);
      mesh = ground_surface_of(*cloud);
    }
    ASSERT_TRUE(mesh);
    EXPECT_NEAR(mesh->cell, 2.0 / c.across, 1e-9);
    EXPECT_EQ(mesh->vertices.size(), metres->vertices.size());
    EXPECT_EQ(mesh->indices.size(), metres->indices.size());
    const auto ground_z = static_cast<float>(0 - cloud->centre[2]);
    for (const GroundVertex& v : mesh->vertices) {
      ASSERT_NEAR(v.z * c.up, (ground_z - 0.6f / c.up) * c.up, 1e-3) << v.x << ", " << v.y;
    }
  }
}

}  // namespace
}  // namespace ferlo::ground
