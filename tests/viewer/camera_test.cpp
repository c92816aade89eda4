// The free camera: its matrices, projecting points and casting rays, the home view, looking
// and panning.
#include "viewer/camera.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "copcview/view_fixtures.hpp"
#include "support/test_support.hpp"
#include "viewer/open.hpp"
#include "viewer/synthetic_cloud.hpp"

namespace ferlo::viewer {
namespace {

using test::show;
using test::synthetic_cloud;

Viewer home_viewer(uint32_t w = 800, uint32_t h = 600) {
  Viewer v(kAllClasses, {});
  show(v, synthetic_cloud({{VoxelKey{}, 10}}), w, h);
  return v;
}

TEST(Camera, MatricesComposeColumnMajor) {
  Mat4 scale{};
  scale[0] = 2;
  scale[5] = 3;
  scale[10] = 4;
  scale[15] = 1;
  Mat4 move{};
  move[0] = move[5] = move[10] = move[15] = 1;
  move[12] = 10;
  move[13] = 20;
  move[14] = 30;
  // (move x scale) applied to (1, 1, 1, 1) scales first: (12, 23, 34, 1).
  const Mat4 m = mul_mat4(move, scale);
  const std::array<double, 4> want{12, 23, 34, 1};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(m[r] + m[4 + r] + m[8 + r] + m[12 + r], want[r]) << r;
  }
  // The view matrix takes the eye to the origin and forward to -Z.
  const Vec3 eye{5, -7, 2};
  const Mat4 view = view_matrix(eye, 0.7, -0.2);
  const CameraAxes a = camera_axes(0.7, -0.2);
  auto apply = [&](const Vec3& p) {
    std::array<double, 3> out{};
    for (int r = 0; r < 3; ++r)
      out[r] = view[r] * p[0] + view[4 + r] * p[1] + view[8 + r] * p[2] + view[12 + r];
    return out;
  };
  for (double c : apply(eye)) EXPECT_NEAR(c, 0, 1e-12);
  const auto ahead = apply({eye[0] + a.forward[0], eye[1] + a.forward[1], eye[2] + a.forward[2]});
  EXPECT_NEAR(ahead[0], 0, 1e-12);
  EXPECT_NEAR(ahead[1], 0, 1e-12);
  EXPECT_NEAR(ahead[2], -1, 1e-12);
}

TEST(Camera, TheHomeViewLooksAtTheCentre) {
  Viewer v = home_viewer();
  EXPECT_EQ(v.eye, (Vec3{0, -170, 100}));
  EXPECT_DOUBLE_EQ(v.yaw, M_PI / 2);
  EXPECT_NEAR(v.pitch, -0.53172, 1e-5);
  const auto centre = project_to_screen(v, {0, 0, 0});
  ASSERT_TRUE(centre);
  EXPECT_NEAR((*centre)[0], 400, 1e-9);
  EXPECT_NEAR((*centre)[1], 300, 1e-9);
  // Looking north: east is to the right and up is up in the picture.
  EXPECT_GT((*project_to_screen(v, {10, 0, 0}))[0], 400);
  EXPECT_LT((*project_to_screen(v, {0, 0, 10}))[1], 300);
  v.cursor = {400, 300};
  const auto ray = screen_ray(v);
  ASSERT_TRUE(ray);
  const CameraAxes a = camera_axes(v.yaw, v.pitch);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR((*ray)[k], a.forward[k], 1e-12) << k;
  // A point straight behind the eye has no place in the picture.
  EXPECT_FALSE(project_to_screen(
      v, {v.eye[0] - a.forward[0], v.eye[1] - a.forward[1], v.eye[2] - a.forward[2]}));
}

// Where the home view aims, and from where: the middle of the header's bounds of the points, the
// cube's centre on an axis whose bounds cannot be trusted, and the eye 1.7 radii south of it and
// one radius above, looking at it; a box that the picture cannot hold from there (a whole cube
// of points) puts the eye farther back on the same line.
TEST(Camera, TheHomeViewAimsAtTheMiddleOfThePoints) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    Vec3 lo, hi;
    Vec3 target;
    bool farther;
  };
  const Case cases[] = {
      {"a cube full of points", {-100, -100, -100}, {100, 100, 100}, {0, 0, 0}, true},
      {"flat ground at the cube's foot", {-100, -40, -100}, {100, 60, -65}, {0, 10, -82.5}, false},
      {"unordered x", {20, -10, -10}, {-20, 10, 10}, {0, 0, 0}, false},
      {"y not a number", {-10, nan, -10}, {10, 5, 10}, {0, 0, 0}, false},
      {"z beyond the cube", {-10, -10, 900}, {10, 10, 1000}, {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    auto cloud = synthetic_cloud({{VoxelKey{}, 10}});
    cloud->bounds_lo = c.lo;
    cloud->bounds_hi = c.hi;
    EXPECT_EQ(home_target(*cloud), c.target) << c.what;
    Viewer v(kAllClasses, {});
    show(v, cloud);
    if (c.farther) {
      const double k = (v.eye[2] - c.target[2]) / 100;
      EXPECT_GT(k, 1.01) << c.what;
      EXPECT_EQ(v.eye[0], c.target[0]) << c.what;
      EXPECT_NEAR(v.eye[1], c.target[1] - 170 * k, 1e-9) << c.what;
    } else {
      EXPECT_EQ(v.eye, (Vec3{c.target[0], c.target[1] - 170, c.target[2] + 100})) << c.what;
    }
    EXPECT_DOUBLE_EQ(v.yaw, M_PI / 2) << c.what;
    EXPECT_NEAR(v.pitch, -0.53172, 1e-5) << c.what;
    const auto aim = project_to_screen(v, c.target);
    ASSERT_TRUE(aim) << c.what;
    EXPECT_NEAR((*aim)[0], 400, 1e-9) << c.what;
    EXPECT_NEAR((*aim)[1], 300, 1e-9) << c.what;
  }
}

// A file of another writer, wide and flat in a cube as tall as it is wide (the points lie at the
// cube's foot): at the home view, in the picture of the program's own 1100 x 780 window, the
// points' box lies inside the picture and its middle within the picture's middle third.
TEST(Camera, TheHomeViewFramesAFlatCloudInATallCube) {
  FERLO_REQUIRE_SHARED_DATA();
  const copcview::SharedSource cloud =
      ferlo::test::open_source(ferlo::test::data_path("simple.copc.laz"));
  ASSERT_TRUE(cloud);
  ASSERT_LT(cloud->bounds_hi[2], 0) << "the points lie below the cube's centre";
  Viewer v(kAllClasses, {});
  const uint32_t w = 1052, h = 600;
  show(v, cloud, w, h);
  const Vec3& lo = cloud->bounds_lo;
  const Vec3& hi = cloud->bounds_hi;
  for (int corner = 0; corner < 8; ++corner) {
    const Vec3 p{corner & 1 ? hi[0] : lo[0], corner & 2 ? hi[1] : lo[1],
                 corner & 4 ? hi[2] : lo[2]};
    const auto s = project_to_screen(v, p);
    ASSERT_TRUE(s) << "corner " << corner;
    EXPECT_TRUE((*s)[0] >= 0 && (*s)[0] <= w && (*s)[1] >= 0 && (*s)[1] <= h)
        << "corner " << corner << " at " << (*s)[0] << "," << (*s)[1];
  }
  const auto middle =
      project_to_screen(v, {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2});
  ASSERT_TRUE(middle);
  EXPECT_TRUE((*middle)[0] > w / 3.0 && (*middle)[0] < 2 * w / 3.0) << (*middle)[0];
  EXPECT_TRUE((*middle)[1] > h / 3.0 && (*middle)[1] < 2 * h / 3.0) << (*middle)[1];
}

// A cloud with a few high points (stray returns far above ground a few metres thick) at the
// sizes the picture takes, down to its 240 px minimum: the home view keeps its direction and
// angles, and every corner of the header's bounds projects inside the picture, one of them on
// its edge (the eye goes back no farther than it must).
TEST(Camera, TheHomeViewHoldsEveryCornerOfACloudWithHighOutliers) {
  struct Cloud {
    const char* what;
    double radius;
    Vec3 lo, hi;
  };
  const Cloud clouds[] = {
      // 240 x 180 m of ground at 22 to 29 m, strays up to 266.8 m: the cube spans the heights.
      {"strays over a small site", 122.4, {-120, -90, -122.4}, {120, 90, 122.4}},
      // 600 x 500 m of ground about 20 m high and 293 points up to 281 m.
      {"a wide site with a few masts", 300, {-300, -250, -130.5}, {300, 250, 130.5}},
      // Flat ground alone, at the cube's foot.
      {"flat ground", 150, {-150, -150, -150}, {150, 150, -140}},
  };
  const std::pair<uint32_t, uint32_t> sizes[] = {{1052, 600}, {836, 372},  {836, 240},
                                                 {480, 240},  {1600, 300}, {600, 900}};
  for (const Cloud& c : clouds) {
    auto cloud = synthetic_cloud({{VoxelKey{}, 10}}, c.radius);
    cloud->bounds_lo = c.lo;
    cloud->bounds_hi = c.hi;
    const Vec3 target = home_target(*cloud);
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(w) + "x" + std::to_string(h));
      Viewer v(kAllClasses, {});
      show(v, cloud, w, h);
      EXPECT_DOUBLE_EQ(v.yaw, M_PI / 2);
      EXPECT_NEAR(v.pitch, -0.53172, 1e-5);
      const double k = (v.eye[2] - target[2]) / c.radius;
      EXPECT_GE(k, 1);
      EXPECT_EQ(v.eye[0], target[0]);
      EXPECT_NEAR(v.eye[1], target[1] - 1.7 * c.radius * k, 1e-9);
      double nearest_edge = 1e9;
      for (int corner = 0; corner < 8; ++corner) {
        const Vec3 p{corner & 1 ? c.hi[0] : c.lo[0], corner & 2 ? c.hi[1] : c.lo[1],
                     corner & 4 ? c.hi[2] : c.lo[2]};
        const auto s = project_to_screen(v, p);
        ASSERT_TRUE(s) << "corner " << corner;
        const double x = (*s)[0], y = (*s)[1];
        EXPECT_TRUE(x >= -1e-6 && x <= w + 1e-6 && y >= -1e-6 && y <= h + 1e-6)
            << "corner " << corner << " at " << x << "," << y;
        nearest_edge = std::min({nearest_edge, x, w - x, y, h - y});
      }
      if (k > 1) {
        EXPECT_LT(nearest_edge, 1e-6);
      }
    }
  }
}

// A cloud opened before its picture has its size: the first frames at the settled size fit
// the home view to it while the camera is still there; once the user has moved it, it stays.
TEST(Camera, TheHomeViewIsFittedAgainWhileThePictureSettles) {
  auto cloud = synthetic_cloud({{VoxelKey{}, 10}}, 122.4);
  cloud->bounds_lo = {-120, -90, -122.4};
  cloud->bounds_hi = {120, 90, 122.4};
  Viewer v(kAllClasses, {});
  show(v, cloud, 1, 1);
  const Vec3 first = v.eye;
  v.view_width = 836;
  v.view_height = 240;
  keep_home_view_fitted(v);
  EXPECT_NE(v.eye, first);
  Viewer fresh(kAllClasses, {});
  show(fresh, cloud, 836, 240);
  EXPECT_EQ(v.eye, fresh.eye);
  EXPECT_EQ(v.yaw, fresh.yaw);
  EXPECT_EQ(v.pitch, fresh.pitch);
  // Looked about, then the picture changes: the camera is the user's.
  v.yaw += 0.1;
  v.view_width = 1052;
  v.view_height = 600;
  keep_home_view_fitted(v);
  EXPECT_EQ(v.eye, fresh.eye);
  EXPECT_DOUBLE_EQ(v.yaw, fresh.yaw + 0.1);
}

// A point on the ray under any pixel projects back onto that pixel, whatever the picture's
// shape: the ray and the projection agree.
TEST(Camera, RaysAndProjectionAgreeOverThePicture) {
  for (const auto& [w, h] : {std::pair{800u, 600u}, std::pair{300u, 900u}, std::pair{1u, 1u}}) {
    Viewer v = home_viewer(w, h);
    v.yaw = 0.3;
    v.pitch = 0.2;
    for (const auto& [x, y] :
         {std::pair{0.0, 0.0}, std::pair{double(w), double(h)}, std::pair{w * 0.13, h * 0.71}}) {
      v.cursor = {x, y};
      const auto ray = screen_ray(v);
      ASSERT_TRUE(ray);
      const Vec3 p{v.eye[0] + 50 * (*ray)[0], v.eye[1] + 50 * (*ray)[1], v.eye[2] + 50 * (*ray)[2]};
      const auto back = project_to_screen(v, p);
      ASSERT_TRUE(back);
      EXPECT_NEAR((*back)[0], x, 1e-6) << w << "x" << h;
      EXPECT_NEAR((*back)[1], y, 1e-6) << w << "x" << h;
    }
  }
}

TEST(Camera, NoCloudNoProjectionNoRayAndTheHomeKeyOnlyRedraws) {
  Viewer v(kAllClasses, {});
  v.eye = {1, 2, 3};
  v.redraw = false;
  EXPECT_FALSE(project_to_screen(v, {0, 0, 0}));
  EXPECT_FALSE(screen_ray(v));
  frame_cloud(v);
  EXPECT_TRUE(v.redraw);
  EXPECT_EQ(v.eye, (Vec3{1, 2, 3}));
  v.look = true;
  v.redraw = false;
  look_or_pan_view(v, 10, 10);
  EXPECT_FALSE(v.redraw);
  EXPECT_EQ(v.yaw, 0);
}

TEST(Camera, LookingTurnsAndStopsAtThePitchLimits) {
  Viewer v = home_viewer();
  v.look = true;
  const double yaw = v.yaw;
  look_or_pan_view(v, 100, 0);
  EXPECT_DOUBLE_EQ(v.yaw, yaw - 0.3);  // dragging right turns right
  EXPECT_TRUE(v.redraw);
  for (int i = 0; i < 50; ++i) look_or_pan_view(v, 0, 40);
  EXPECT_EQ(v.pitch, -1.55);
  for (int i = 0; i < 100; ++i) look_or_pan_view(v, 0, -40);
  EXPECT_EQ(v.pitch, 1.55);
  // Looking wins over panning and adds nothing to the drag distance.
  v.ground_pan = true;
  const Vec3 eye = v.eye;
  look_or_pan_view(v, 30, 0);
  EXPECT_EQ(v.eye, eye);
  EXPECT_EQ(v.drag_distance, 0);
}

TEST(Camera, PanningMovesAlongTheGroundOrUpAndSideways) {
  Viewer v = home_viewer();
  v.fly_speed = 10;  // 0.04 m a pixel
  v.ground_pan = true;
  look_or_pan_view(v, 0, 50);
  // Looking north: dragging down moves the eye 2 m north, level.
  EXPECT_NEAR(v.eye[0], 0, 1e-12);
  EXPECT_NEAR(v.eye[1], -168, 1e-12);
  EXPECT_NEAR(v.eye[2], 100, 1e-12);
  look_or_pan_view(v, 25, 0);
  EXPECT_NEAR(v.eye[0], -1, 1e-12);  // the scene follows the pointer: the eye goes west
  EXPECT_EQ(v.drag_distance, 75);
  v.ground_pan = false;
  v.vertical_pan = true;
  look_or_pan_view(v, -3, 4);
  EXPECT_NEAR(v.eye[0], -0.88, 1e-12);
  EXPECT_NEAR(v.eye[1], -168, 1e-12);
  EXPECT_NEAR(v.eye[2], 100.16, 1e-12);  // dragging down raises the eye
  EXPECT_EQ(v.drag_distance, 82);
}

TEST(Camera, TheSpeedTestSavesTheCameraAndStartsOnce) {
  Viewer v = home_viewer();
  v.eye = {1, 2, 3};
  v.yaw = 0.5;
  v.pitch = 0.25;
  v.speed_test.frames = 7;
  const SteadyTime t0 = std::chrono::steady_clock::now();
  start_speed_test(v, t0);
  EXPECT_EQ(v.speed_test.start, t0);
  EXPECT_EQ(v.speed_test.eye, (Vec3{1, 2, 3}));
  EXPECT_EQ(v.speed_test.yaw, 0.5);
  EXPECT_EQ(v.speed_test.pitch, 0.25);
  EXPECT_EQ(v.speed_test.frames, 0u);
  EXPECT_EQ(v.eye, (Vec3{0, -170, 100}));
  EXPECT_TRUE(v.redraw);
  v.eye = {9, 9, 9};
  start_speed_test(v, t0 + std::chrono::seconds(1));
  EXPECT_EQ(v.speed_test.start, t0);
  EXPECT_EQ(v.speed_test.eye, (Vec3{1, 2, 3}));
}

}  // namespace
}  // namespace ferlo::viewer
