// The per-point decision of the output pass, record by record, on a flat surface made by
// hand: the skip rules, the ground test with and without an allowance, points under objects,
// low noise, buildings, the vegetation bands at their edges, the class left as it was, and
// how the class is written into both record layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "classify/classify.hpp"
#include "lasio/layout.hpp"

namespace ferlo {
namespace {

// A flat surface 10 m up, 20 x 20 nodes of 1 m from the origin, threshold 0.125.
ClothSurface flat_surface() {
  ClothSurface s;
  s.cols = s.rows = 20;
  s.resolution = 1;
  s.heights.assign(400, -10.0);
  s.threshold = 0.125;
  s.settled = true;
  return s;
}

// Coordinates in 1/1024 m: every value below is exact, so the edges of the rules are too.
constexpr double kUnit = 1.0 / 1024;
constexpr AxisTransforms kUnits{kUnit, 0, kUnit, 0, kUnit, 0};

// One record of point format 1 (28 bytes) or 6 (30 bytes).
std::vector<uint8_t> record(bool extended, double x, double y, double z, uint8_t cls,
                            uint8_t flags = 0) {
  std::vector<uint8_t> r(extended ? 30 : 28, 0);
  write_i32(r.data(), static_cast<int32_t>(std::lround(x / kUnit)));
  write_i32(r.data() + 4, static_cast<int32_t>(std::lround(y / kUnit)));
  write_i32(r.data() + 8, static_cast<int32_t>(std::lround(z / kUnit)));
  r[15] = flags;
  set_record_class(r.data(), extended, cls);
  return r;
}

struct Decided {
  uint8_t cls;
  ClassifyCounts counts;
};

Decided decide(const ClassifyContext& ctx, double x, double y, double z, uint8_t cls,
               uint8_t flags = 0) {
  std::vector<uint8_t> r = record(ctx.extended, x, y, z, cls, flags);
  Decided d;
  d.counts = classify_chunk(r.data(), 1, static_cast<uint16_t>(r.size()), kUnits, ctx);
  d.cls = record_class(r.data(), ctx.extended);
  EXPECT_EQ(d.counts.changed, d.cls != cls ? 1u : 0u);
  return d;
}

TEST(ClassifyChunk, SkipRulesLeaveTheRecordAlone) {
  const ClothSurface s = flat_surface();
  for (const bool extended : {false, true}) {
    ClassifyContext c;
    c.surface = &s;
    c.extended = extended;
    c.ignored[7] = true;
    c.other_class = 1;
    EXPECT_EQ(decide(c, 5, 5, 10, 7).counts.left_alone, 1u);
    // Withheld: bit 0x80 of byte 15 in the old layout, 0x04 from format 6 on.
    const Decided w = decide(c, 5, 5, 10, 3, extended ? 0x04 : 0x80);
    EXPECT_EQ(w.counts.left_alone, 1u);
    EXPECT_EQ(w.cls, 3);
    c.only_unclassified = true;
    for (const uint8_t kept : {2, 3, 31}) {
      const Decided d = decide(c, 5, 5, 10, kept);
      EXPECT_EQ(d.counts.left_alone, 1u);
      EXPECT_EQ(d.cls, kept);
    }
    for (const uint8_t open : {0, 1}) {
      const Decided d = decide(c, 5, 5, 10.05, open);
      EXPECT_EQ(d.cls, 2);
      EXPECT_EQ(d.counts.ground, 1u);
    }
  }
}

TEST(ClassifyChunk, GroundIsWithinTheThresholdPlusTheAllowance) {
  ClothSurface s = flat_surface();
  ClassifyContext c;
  c.surface = &s;
  c.other_class = 1;
  EXPECT_EQ(decide(c, 5.3, 7.6, 10.09, 1).cls, 2);
  EXPECT_EQ(decide(c, 5.3, 7.6, 9.91, 1).cls, 2);
  EXPECT_EQ(decide(c, 5.3, 7.6, 10.125, 2).cls, 1);  // exactly the threshold is not ground
  EXPECT_EQ(decide(c, 5.3, 7.6, 9.875, 2).cls, 1);
  // Already ground: decided, but nothing written or counted as changed.
  const Decided same = decide(c, 5.3, 7.6, 10, 2);
  EXPECT_EQ(same.counts.ground, 1u);
  EXPECT_EQ(same.counts.changed, 0u);
  // The allowance of the nearest node widens the band (node (5, 8) for (5.3, 7.6)).
  s.allowance.assign(400, 0.0f);
  s.allowance[8 * 20 + 5] = 0.25f;
  EXPECT_EQ(decide(c, 5.3, 7.6, 10.37, 1).cls, 2);
  EXPECT_EQ(decide(c, 5.3, 7.6, 10.375, 1).cls, 1);
  EXPECT_EQ(decide(c, 6.6, 7.6, 10.3, 1).cls, 1);  // nearest node (7, 8) has none
}

TEST(ClassifyChunk, APointUnderAnObjectIsNotGround) {
  const ClothSurface s = flat_surface();
  auto grid = new_overhang_grid(0, 0, 19, 19, OverhangSettings{1.0, 1, 2});
  ASSERT_TRUE(grid.ok());
  ClassifyContext c;
  c.surface = &s;
  c.overhang_present = true;
  c.overhang_height = 1.0;
  c.overhang = &*grid;
  overhang_grid_add_point(*grid, 4.5, 4.5, std::nextafter(1.0f, 2.0f));  // just above 1
  overhang_grid_add_point(*grid, 12.5, 12.5, 1.0);                       // equal: covers nothing
  // In the cell and beside it: under an object, and with no other rule, not ground.
  for (const auto& [x, y] : {std::pair{4.2, 4.7}, {3.5, 5.9}, {5.99, 3.01}}) {
    const Decided d = decide(c, x, y, 10.02, 1);
    EXPECT_EQ(d.cls, 1) << x << " " << y;
    EXPECT_EQ(d.counts.under_objects, 1u);
    EXPECT_EQ(d.counts.not_ground, 1u);
    EXPECT_EQ(d.counts.ground, 0u);
  }
  EXPECT_EQ(decide(c, 6.01, 4.5, 10.02, 1).counts.ground, 1u);  // two cells away
  EXPECT_EQ(decide(c, 12.5, 12.5, 10.02, 1).counts.ground, 1u);
  // Only a point near the ground can be under an object; one high up is decided as usual.
  const Decided high = decide(c, 4.5, 4.5, 14, 1);
  EXPECT_EQ(high.counts.under_objects, 0u);
  EXPECT_EQ(high.counts.not_ground, 1u);
  // With vegetation bands, a ground point under an object lands in the low band.
  c.vegetation = VegetationBands{0.5, 2, 3, 4, 5};
  EXPECT_EQ(decide(c, 4.5, 4.5, 10.02, 1).cls, 3);
}

TEST(ClassifyChunk, NoiseBuildingsAndVegetationInTheirOrder) {
  const ClothSurface s = flat_surface();
  ClassifyContext c;
  c.surface = &s;
  c.noise = Noise{3, 7};
  c.vegetation = VegetationBands{0.5, 2, 3, 4, 5};
  EXPECT_EQ(decide(c, 2, 2, 6.9, 1).cls, 7);   // more than 3 below
  EXPECT_EQ(decide(c, 2, 2, 7.0, 1).cls, 3);   // exactly 3 below: low band
  EXPECT_EQ(decide(c, 2, 2, 10.5, 1).cls, 3);  // bands include their upper edge
  EXPECT_EQ(decide(c, 2, 2, 10.501, 1).cls, 4);
  EXPECT_EQ(decide(c, 2, 2, 12, 1).cls, 4);
  EXPECT_EQ(decide(c, 2, 2, 12.001, 1).cls, 5);
  // Without a noise setting, a point 2 m below the ground is low vegetation.
  c.noise.reset();
  const Decided below = decide(c, 2, 2, 8, 1);
  EXPECT_EQ(below.cls, 3);
  EXPECT_EQ(below.counts.low_vegetation, 1u);
  // A building cell takes its points before the bands do, but not the ground's.
  BuildingMask m;
  m.cols = m.rows = 4;
  m.cell = 5;
  m.mask.assign(16, 0);
  m.mask[1 * 4 + 2] = 1;  // x 10 to 15, y 5 to 10
  c.buildings = &m;
  c.buildings_enabled = true;
  c.building_class = 6;
  EXPECT_EQ(decide(c, 12, 7, 25, 1).cls, 6);
  EXPECT_EQ(decide(c, 12, 7, 25, 1).counts.building, 1u);
  EXPECT_EQ(decide(c, 12, 7, 10, 1).cls, 2);
  EXPECT_EQ(decide(c, 15.01, 7, 25, 1).cls, 5);
  EXPECT_EQ(decide(c, 12, -0.1, 25, 1).cls, 5);
}

TEST(ClassifyChunk, WithoutARuleTheClassStays) {
  const ClothSurface s = flat_surface();
  ClassifyContext c;
  c.surface = &s;
  // An earlier ground point the surface does not take: kept, and said so.
  const Decided kept = decide(c, 3, 3, 15, 2);
  EXPECT_EQ(kept.cls, 2);
  EXPECT_EQ(kept.counts.not_ground, 1u);
  EXPECT_EQ(kept.counts.kept_as_ground, 1u);
  EXPECT_EQ(kept.counts.changed, 0u);
  const Decided other = decide(c, 3, 3, 15, 6);
  EXPECT_EQ(other.cls, 6);
  EXPECT_EQ(other.counts.kept_as_ground, 0u);
  c.other_class = 1;
  EXPECT_EQ(decide(c, 3, 3, 15, 2).cls, 1);
  EXPECT_EQ(decide(c, 3, 3, 15, 2).counts.kept_as_ground, 0u);
}

TEST(ClassifyChunk, TheClassIsWrittenIntoItsOwnBitsOnly) {
  const ClothSurface s = flat_surface();
  ClassifyContext c;
  c.surface = &s;
  c.ground_class = 17;
  // The old layout keeps the synthetic and key-point bits at the top of byte 15.
  std::vector<uint8_t> old = record(false, 1, 1, 10, 1, 0x60);
  std::vector<uint8_t> before = old;
  classify_chunk(old.data(), 1, 28, kUnits, c);
  EXPECT_EQ(old[15], 0x60 | 17);
  old[15] = before[15];
  EXPECT_EQ(old, before);
  c.extended = true;
  c.ground_class = 200;
  std::vector<uint8_t> ext = record(true, 1, 1, 10, 1, 0x0B);
  before = ext;
  classify_chunk(ext.data(), 1, 30, kUnits, c);
  EXPECT_EQ(ext[16], 200);
  ext[16] = before[16];
  EXPECT_EQ(ext, before);
}

TEST(ClassifyChunk, ManyRecordsAddUp) {
  const ClothSurface s = flat_surface();
  ClassifyContext c;
  c.surface = &s;
  c.other_class = 1;
  std::vector<uint8_t> run;
  for (int i = 0; i < 1000; ++i) {
    const std::vector<uint8_t> r = record(false, i % 19, i % 17, i % 3 == 0 ? 10 : 13, 1);
    run.insert(run.end(), r.begin(), r.end());
  }
  const ClassifyCounts n = classify_chunk(run.data(), 1000, 28, kUnits, c);
  EXPECT_EQ(n.ground, 334u);
  EXPECT_EQ(n.not_ground, 666u);
  EXPECT_EQ(n.changed, 334u);
}

TEST(ClassifyChunk, RawReadsOfShortRecordsAreBrokenInvariants) {
  const std::vector<uint8_t> r(16, 0);
  EXPECT_EQ(raw_point_class(false, r), 0);
  EXPECT_EQ(read_raw_i32(r, 12), 0);
  EXPECT_DEATH(raw_point_class(true, r), "");
  EXPECT_DEATH(read_raw_i32(r, 13), "");
}

}  // namespace
}  // namespace ferlo
