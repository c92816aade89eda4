// The 3D View through the real program and its test driver on a display with OpenGL (Xvfb
// and Mesa here): a cone on flat ground opened at start is drawn, and what is drawn is
// checked in the window's picture. Skipped without a display (the headless pass of the suite),
// unless the OpenGL tests are expected to run (FERLO_EXPECT_GL, which their runner sets).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <optional>
#include <regex>
#include <sstream>

#include "copc/index.hpp"
#include "copcview/copc_source.hpp"
#include "support/child.hpp"
#include "support/gl_pass.hpp"
#include "support/pixels.hpp"

namespace ferlo::gui::test {
namespace {

namespace fs = std::filesystem;
using Vec = std::array<double, 3>;

bool gl_expected() { return std::getenv("FERLO_EXPECT_GL") != nullptr; }

Vec normalised(const Vec& v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / n, v[1] / n, v[2] / n};
}

double mix(double a, double b, double t) { return a + (b - a) * t; }
Vec mix(const Vec& a, const Vec& b, double t) {
  return {mix(a[0], b[0], t), mix(a[1], b[1], t), mix(a[2], b[2], t)};
}

// The camera of the home view, whatever the cloud's size: looking north, down 30.5 degrees.
struct Camera {
  Vec forward, right, up;
  static Camera home() {
    const double yaw = std::atan2(1.7, 0.0), pitch = std::atan2(-1.0, 1.7);
    const Vec f{std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch)};
    const Vec r = normalised({f[1], -f[0], 0});
    return {
        f, r, {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]}};
  }
  // The ray through the centre of pixel (x, y) of a w x h picture.
  Vec ray(int x, int y, int w, int h) const {
    const double nx = (x + 0.5) / w * 2 - 1, ny = 1 - (y + 0.5) / h * 2;
    const double t = 0.5773502691896257, aspect = static_cast<double>(w) / h;
    Vec d;
    for (int k = 0; k < 3; ++k) d[k] = forward[k] + right[k] * nx * aspect * t + up[k] * ny * t;
    return normalised(d);
  }
};

// The sky the picture shows where nothing was drawn, for a ray.
QColor sky(const Vec& ray) {
  const double t = ray[2];
  const Vec above = mix(Vec{0.74, 0.87, 0.97}, Vec{0.12, 0.34, 0.80},
                        std::pow(std::clamp(1.6 * t, 0.0, 1.0), 0.6));
  const Vec below = mix(Vec{0.70, 0.82, 0.92}, Vec{0.50, 0.62, 0.76}, std::clamp(-2 * t, 0.0, 1.0));
  const double e = std::clamp((t + 0.02) / 0.04, 0.0, 1.0);
  const Vec c = mix(below, above, e * e * (3 - 2 * e));
  return QColor::fromRgbF(static_cast<float>(c[0]), static_cast<float>(c[1]),
                          static_cast<float>(c[2]));
}

// The elevation colours, from the lowest point (0) to the highest (1).
Vec elevation_colour(double t) {
  const double x = std::clamp(t, 0.0, 1.0) * 4;
  const Vec c0{0.1, 0.2, 0.8}, c1{0.0, 0.8, 0.9}, c2{0.2, 0.8, 0.2}, c3{0.95, 0.9, 0.1},
      c4{0.9, 0.15, 0.1};
  if (x < 1) return mix(c0, c1, x);
  if (x < 2) return mix(c1, c2, x - 1);
  if (x < 3) return mix(c2, c3, x - 2);
  return mix(c3, c4, x - 3);
}

double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The eye of the home view (x and y from the middle of the square, z from the ground): 1.7
// radii south of the middle of the header's bounds and one radius above it, or farther back on
// that line, just far enough for every corner of the bounds to lie inside a w x h picture.
Vec home_eye(const copcview::CopcSource& c, int w, int h) {
  const Camera camera = Camera::home();
  const double r = c.half_size, t = 0.5773502691896257, aspect = static_cast<double>(w) / h;
  Vec target;
  for (int k = 0; k < 3; ++k) target[k] = (c.bounds_lo[k] + c.bounds_hi[k]) / 2;
  double need = 0;
  for (int corner = 0; corner < 8; ++corner) {
    Vec q;
    for (int k = 0; k < 3; ++k)
      q[k] = (corner >> k & 1 ? c.bounds_hi[k] : c.bounds_lo[k]) - target[k];
    const double depth =
        std::max(std::abs(dot(q, camera.right)) / (t * aspect), std::abs(dot(q, camera.up)) / t);
    need = std::max(need, depth - dot(q, camera.forward));
  }
  const double k = std::max(1.0, need / std::hypot(1.7 * r, r));
  return {target[0], target[1] - 1.7 * r * k, target[2] + r * k - c.z_min};
}

// The row of a picture h pixels high where a point (coordinates as the eye's) lands, seen from
// the eye of the home view.
double picture_row(const Vec& eye, const Vec& p, int h) {
  const Camera camera = Camera::home();
  const Vec d{p[0] - eye[0], p[1] - eye[1], p[2] - eye[2]};
  return (1 - dot(d, camera.up) / (dot(d, camera.forward) * 0.5773502691896257)) * 0.5 * h;
}

// The fixture's land, its height at (x, y) from the middle of the square: a cone 30 m high,
// 25 m round, in the middle of a flat 100 m square.
double land(double x, double y) {
  if (std::abs(x) > 50 || std::abs(y) > 50) return -1e9;
  const double d = std::hypot(x, y);
  return d < 25 ? 30 * (1 - d / 25) : 0;
}

// The height where a ray from the eye (x and y from the middle of the square, z from the
// ground) first meets the land, in 1 cm steps.
std::optional<double> first_hit(const Vec& eye, const Vec& ray) {
  for (double s = 0; s < 1000; s += 0.01) {
    const double x = eye[0] + ray[0] * s, y = eye[1] + ray[1] * s, z = eye[2] + ray[2] * s;
    if (z <= land(x, y)) return z;
  }
  return std::nullopt;
}

// The named item's rectangle in the driver's `items` output.
std::optional<QRect> item_rect(const std::string& out, const std::string& name) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string n;
    int x, y, w, h;
    if (words >> n >> x >> y >> w >> h && n == name) return QRect(x, y, w, h);
  }
  return std::nullopt;
}

class DriveView : public testing::Test {
 protected:
  void SetUp() override {
    home_ =
        fs::temp_directory_path() / ("ferlo-view-drive-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / "runtime");
    fs::permissions(home_ / "runtime", fs::perms::owner_all);
    FERLO_SKIP_IN_HEADLESS_PASS();
  }
  void TearDown() override { fs::remove_all(home_); }

  // The driver on the display this test runs on, started on the 3D View tab with `settings`
  // added to its environment; empty when there is no display here (and none is expected).
  std::optional<ChildResult> drive_on_display(const std::vector<std::string>& commands,
                                              std::map<std::string, std::string> settings) {
    if (std::getenv("DISPLAY") == nullptr) {
      if (gl_expected()) ADD_FAILURE() << "no display to run the 3D view on";
      return std::nullopt;
    }
    std::vector<std::string> argv{FERLO_GUI_DRIVE};
    for (const auto& c : commands) {
      argv.push_back("-e");
      argv.push_back(c);
    }
    settings["HOME"] = home_.string();
    settings["XDG_RUNTIME_DIR"] = (home_ / "runtime").string();
    settings["FERLO_TAB"] = "7";
    std::vector<std::string> unset{"QT_QPA_PLATFORM", "USERPROFILE"};
    if (settings.count("FERLO_NO_3D") == 0) unset.push_back("FERLO_NO_3D");
    return run_child(argv, settings, unset);
  }

  // The same with the 3D view and `open` named at start; empty when there is no display with
  // OpenGL here (and none is expected).
  std::optional<ChildResult> drive(const std::vector<std::string>& commands,
                                   const std::string& open) {
    std::optional<ChildResult> r = drive_on_display(commands, {{"FERLO_OPEN_VIEW", open}});
    if (!r) return r;
    if (r->err.rfind("graphics: OpenGL\n", 0) != 0) {
      if (gl_expected()) ADD_FAILURE() << "the program did not start with OpenGL:\n" << r->err;
      return std::nullopt;
    }
    return r;
  }

  fs::path home_;
};

// A cone on flat ground, opened at start on the 3D View tab in a 1280 x 720 window: once it has
// loaded, more than 5 % of the picture is cloud, the middle of the picture is the cone in the
// colour of its height there, and the status line tells what was opened. A plain LAZ file
// chosen next is refused with advice, and the cone stays drawn.
TEST_F(DriveView, TheConeIsDrawnOnceItHasLoaded) {
  // In a folder whose long name gives the refusal below two lines across the toolbar, where the
  // status before it takes one.
  const std::filesystem::path deep =
      home_ / "survey-deliveries-of-the-cone-site-kept-for-checking-the-3d-view-refusals" /
      "plain-laz-files-that-were-never-indexed";
  std::filesystem::create_directories(deep);
  const std::string laz = (deep / "cone.laz").string();
  const std::string copc = (home_ / "cone.copc.laz").string();
  const ChildResult made = run_child(
      {FERLO_FIXTURE, "--out", laz, "--shape", "cone", "--points", "400000", "--format", "6"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ASSERT_TRUE(index_to_copc(laz, copc, {4.0, 128}));
  auto cloud = copcview::open_copc_source(copc);
  ASSERT_TRUE(cloud) << cloud.error();

  const std::string loaded = (home_ / "loaded.png").string();
  const std::string refused = (home_ / "refused.png").string();
  const std::string back = (home_ / "back.png").string();
  auto r = drive(
      {// Across the tab strip's wrapping width and back, as a user might.
       "resize 900 720", "frames 1", "resize 1280 720", "frames 1", "wait-view",
       // No text over the picture: the head-up lines tell of each refusal, and the pictures
       // before and after one are compared whole.
       "key H", "key H", "wait-view", "print view_status", "items", "shot " + loaded,
       "answer " + laz, "click view_file/browse", "wait-match view_status first\\.$",
       "print view_status", "print view_file", "wait-view", "shot " + refused, "items",
       "set current_tab 0", "frames 2", "set current_tab 7", "wait-view", "print view_file",
       "shot " + back},
      copc);
  if (!r) GTEST_SKIP() << "no display with OpenGL";
  ASSERT_EQ(r->exit_code, 0) << r->err;

  // The printed lines: the status, the items, then the refusal and the path twice.
  std::vector<std::string> lines;
  std::istringstream out(r->out);
  for (std::string l; std::getline(out, l);) lines.push_back(l);
  ASSERT_FALSE(lines.empty());
  const std::string& status = lines.front();
  EXPECT_TRUE(std::regex_match(
      status, std::regex(R"(400,000 points, [1-9][0-9]* nodes, root spacing [0-9]+\.[0-9]{2} m)")))
      << status;
  const std::optional<QRect> area = item_rect(r->out, "ViewTabViewArea");
  ASSERT_TRUE(area.has_value()) << r->out;
  EXPECT_EQ(area->width(), 1280 - 48);

  const QImage shot = QImage(QString::fromStdString(loaded)).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shot.size(), QSize(1280, 720));
  const QImage picture = shot.copy(*area);
  const int w = picture.width(), h = picture.height();
  const Camera camera = Camera::home();
  // Pixels of the cloud: neither the sky nor the dark background.
  const auto cloud_in = [&](int top, int bottom, int left, int right) {
    int n = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        const QColor c = picture.pixelColor(x, y);
        if (difference(c, sky(camera.ray(x, y, w, h))) <= 6) continue;
        if (difference(c, QColor(0x0D, 0x0F, 0x14)) <= 6) continue;
        ++n;
      }
    }
    return n;
  };
  EXPECT_GT(cloud_in(0, h, 0, w), w * h / 20) << "of " << w * h;
  // The right way up: sky above the cone's tip (below where the head-up lines go), ground
  // across the bottom.
  // The home view holds the whole box, so the ground's near edge lies inside the picture.
  const copcview::CopcSource& c = **cloud;
  const Vec eye = home_eye(c, w, h);
  const int near_edge =
      static_cast<int>(picture_row(eye, {0, c.bounds_lo[1], c.bounds_lo[2] - c.z_min}, h));
  ASSERT_LE(near_edge, h);
  EXPECT_EQ(cloud_in(120, 140, w / 3, 2 * w / 3), 0);
  EXPECT_GT(cloud_in(near_edge - 40, near_edge - 20, w / 3, 2 * w / 3), 20 * (w / 3) / 2);

  // The middle of the picture: the cone's south face, in the colour of its height there (eye-
  // dome lighting may darken it a little, never change its hue).
  const std::optional<double> z = first_hit(eye, camera.ray(w / 2, h / 2, w, h));
  ASSERT_TRUE(z.has_value());
  EXPECT_GT(*z, 5.0) << "the middle of the picture is on the cone";
  const Vec want = elevation_colour(*z / (c.z_max - c.z_min));
  const QColor centre = picture.pixelColor(w / 2, h / 2);
  const Vec got{centre.redF(), centre.greenF(), centre.blueF()};
  const double shade = (got[0] * want[0] + got[1] * want[1] + got[2] * want[2]) /
                       (want[0] * want[0] + want[1] * want[1] + want[2] * want[2]);
  EXPECT_GT(shade, 0.75);
  EXPECT_LT(shade, 1.03);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(got[k], want[k] * shade, 12.0 / 255) << "channel " << k << " at height " << *z;
  }

  // The refusal, and the cone still there. The refusal's reason takes more lines of the
  // toolbar than the status before it, so the picture below is shorter and drawn again.
  const std::string advice = ". Make a COPC file in the Index (COPC) tab first.";
  const auto refusal = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.size() > advice.size() && l.substr(l.size() - advice.size()) == advice;
  });
  ASSERT_TRUE(refusal != lines.end()) << r->out;
  EXPECT_NE(refusal->find(laz), std::string::npos) << *refusal;
  ASSERT_GE(lines.end() - refusal, 3) << r->out;
  EXPECT_EQ(refusal[1], laz);
  const std::optional<QRect> refused_area = item_rect(
      std::accumulate(refusal + 2, lines.end(), std::string(),
                      [](std::string all, const std::string& l) { return all + l + "\n"; }),
      "ViewTabViewArea");
  ASSERT_TRUE(refused_area.has_value()) << r->out;
  EXPECT_EQ(refused_area->width(), area->width());
  EXPECT_EQ(refused_area->bottom(), area->bottom());
  EXPECT_LT(refused_area->height(), area->height());
  const QImage after = QImage(QString::fromStdString(refused))
                           .convertToFormat(QImage::Format_RGB32)
                           .copy(*refused_area);
  // Pixels of the cloud, as above: neither the sky of this picture's camera nor the background.
  int cone_pixels = 0;
  for (int y = 0; y < after.height(); ++y) {
    for (int x = 0; x < after.width(); ++x) {
      const QColor c = after.pixelColor(x, y);
      if (difference(c, sky(camera.ray(x, y, after.width(), after.height()))) <= 6) continue;
      if (difference(c, QColor(0x0D, 0x0F, 0x14)) <= 6) continue;
      ++cone_pixels;
    }
  }
  EXPECT_GT(cone_pixels, after.width() * after.height() / 20);

  // Another tab and back: the same cloud from the same camera, the path kept.
  EXPECT_EQ(lines.back(), laz);
  const QImage returned = QImage(QString::fromStdString(back))
                              .convertToFormat(QImage::Format_RGB32)
                              .copy(*refused_area);
  EXPECT_EQ(count_changed(after, returned, 2), 0);
}

// Asked to go without the 3D view on a display that has OpenGL, the program starts on the 3D
// View tab with the notice alone in the page, and the other tabs work.
TEST_F(DriveView, WithoutTheThreeDViewThePageShowsTheNotice) {
  auto r = drive_on_display(
      {"resize 1280 720", "frames 2", "items", "echo --", "set current_tab 6", "frames 2", "items"},
      {{"FERLO_NO_3D", "1"}});
  if (!r) GTEST_SKIP() << "no display";
  ASSERT_EQ(r->exit_code, 0) << r->err;
  EXPECT_EQ(r->err.rfind("graphics: default backend (no 3D viewer)\n", 0), 0u) << r->err;
  const size_t split = r->out.find("\n--\n");
  ASSERT_NE(split, std::string::npos) << r->out;
  const std::string on_view = r->out.substr(0, split), on_index = r->out.substr(split);
  const std::optional<QRect> page = item_rect(on_view, "ViewTab");
  const std::optional<QRect> notice = item_rect(on_view, "ViewTabNoAdapter");
  ASSERT_TRUE(page && notice) << on_view;
  EXPECT_EQ(notice->top(), page->top() + 12);
  EXPECT_EQ(notice->bottom(), page->bottom() - 12);
  EXPECT_EQ(notice->width(), 1280 - 48);
  for (const char* absent : {"view_file", "ViewTabToolbar", "ViewTabViewArea"}) {
    EXPECT_FALSE(item_rect(on_view, absent).has_value()) << absent;
  }
  EXPECT_TRUE(item_rect(on_index, "IndexTab").has_value()) << on_index;
  EXPECT_FALSE(item_rect(on_index, "ViewTabNoAdapter").has_value());
}

// Where the screenshots of a run are kept for review: the test build's folder when the suite
// names it, else the temporary folder.
fs::path screenshot_dir() {
  const char* dir = std::getenv("FERLO_GUI_TEST_BINARY_DIR");
  fs::path base = dir != nullptr ? fs::path(dir) : fs::temp_directory_path();
  base /= "screenshots";
  fs::create_directories(base);
  return base;
}

bool is_black(QColor c) { return c.red() <= 2 && c.green() <= 2 && c.blue() <= 2; }

// The cone on flat ground, written with the flat part as class 2, opened at start and looked at
// from the home view with 1-pixel points and no text: once the ground line is on standard error,
// T turns the gaps between the points in the lower half of the picture (flat ground in front of
// the cone) from sky to black, and leaves every pixel a point covers as it was; T again takes
// the surface away, and with the clip box on it is not drawn. The same land in feet (the
// generator's --true-size) gets the very surface, its line naming 6.6 ft cells.
TEST_F(DriveView, TheTKeyDrawsTheGroundSurfaceUnderThePoints) {
  const struct {
    const char* name;
    std::vector<std::string> crs;
    const char* cells;
    double across;  // metres per unit
  } clouds[] = {{"cone", {}, R"(2\.0 m)", 1.0},
                {"cone-ft", {"--crs", "wkt-ft", "--true-size"}, R"(6\.6 ft)", 0.3048}};
  for (const auto& c : clouds) {
    SCOPED_TRACE(c.name);
    const std::string laz = (home_ / (std::string(c.name) + ".laz")).string();
    const std::string copc = (home_ / (std::string(c.name) + ".copc.laz")).string();
    std::vector<std::string> make = {FERLO_FIXTURE, "--out",       laz,      "--shape",
                                     "cone",        "--points",    "100000", "--format",
                                     "6",           "--classified"};
    make.insert(make.end(), c.crs.begin(), c.crs.end());
    const ChildResult made = run_child(make);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ASSERT_TRUE(index_to_copc(laz, copc, {4.0, 128}));

    const fs::path shots = screenshot_dir();
    const auto shot = [&](const char* name) {
      return (shots / (std::string(c.name) + "-" + name)).string();
    };
    auto r = drive({"resize 1280 720", "frames 1", "wait-view",
                    // No text (the hint line sits in the lower half), then point size 2 to 1.
                    "key H", "key H", "key [", "key [", "wait-view", "items",
                    "shot " + shot("view-ground-off.png"), "key T", "wait-view",
                    "shot " + shot("view-ground-on.png"), "key T", "wait-view",
                    "shot " + shot("view-ground-off-again.png"),
                    // The ground shown again, and the clip box turned on by the top plane's key.
                    "key T", "key PgUp", "wait-view", "shot " + shot("view-ground-clipped.png")},
                   copc);
    if (!r) GTEST_SKIP() << "no display with OpenGL";
    ASSERT_EQ(r->exit_code, 0) << r->err;
    std::smatch line;
    ASSERT_TRUE(std::regex_search(
        r->err, line,
        std::regex(std::string(R"(\nground surface: ([0-9]+) vertices, ([0-9]+) triangles, )") +
                   c.cells + R"( cells\n)")))
        << r->err;
    // The 100 m square in 2 m cells, every cell filled: the cone is a small hole in the ground.
    EXPECT_EQ(line[1].str(), "2500");
    EXPECT_EQ(line[2].str(), "4802");

    const std::optional<QRect> area = item_rect(r->out, "ViewTabViewArea");
    ASSERT_TRUE(area.has_value()) << r->out;
    const auto picture = [&](const char* name) {
      return QImage(QString::fromStdString(shot(name)))
          .convertToFormat(QImage::Format_RGB32)
          .copy(*area);
    };
    const QImage bare = picture("view-ground-off.png");
    const QImage covered = picture("view-ground-on.png");
    const QImage again = picture("view-ground-off-again.png");
    const QImage clipped = picture("view-ground-clipped.png");
    const int w = bare.width(), h = bare.height();
    ASSERT_GT(w, 0);
    ASSERT_EQ(covered.size(), bare.size());

    // Whether a ray from the eye meets the ground plane inside the square, a cell in from its
    // edge: the surface's vertices sit at the cell centres, so it stops half a cell short of the
    // outermost points.
    auto cloud = copcview::open_copc_source(copc);
    ASSERT_TRUE(cloud) << cloud.error();
    const Vec eye = home_eye(**cloud, w, h);
    const auto over_the_square = [&](const Vec& ray) {
      if (ray[2] >= 0) return false;
      const double s = -eye[2] / ray[2];
      const double edge = 48 / c.across;
      return std::abs(eye[0] + ray[0] * s) < edge && std::abs(eye[1] + ray[1] * s) < edge;
    };

    const Camera camera = Camera::home();
    int gaps = 0, points = 0, black_before = 0, black_after = 0, changed = 0;
    for (int y = h / 2; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const QColor before = bare.pixelColor(x, y), after = covered.pixelColor(x, y);
        if (is_black(before)) ++black_before;
        const Vec ray = camera.ray(x, y, w, h);
        if (difference(before, sky(ray)) > 6) {
          ++points;
          if (difference(before, after) > 0) ++changed;
        } else if (over_the_square(ray)) {
          ++gaps;
          if (is_black(after)) ++black_after;
        }
      }
    }
    const int half = w * (h - h / 2);
    // Points at 1 pixel leave most of the flat ground's pixels to the sky (the home view holds
    // the whole box, so the ground fills a little less of the picture's lower half than the half).
    ASSERT_GT(points, half / 20) << "of " << half;
    ASSERT_GT(gaps, half / 6) << "of " << half;
    EXPECT_LE(black_before, half / 500) << "of " << half;
    EXPECT_GE(black_after, gaps * 99 / 100) << "of " << gaps;
    EXPECT_EQ(changed, 0) << "of " << points;
    EXPECT_EQ(count_changed(bare, again, 0), 0) << "T again leaves the surface drawn";
    EXPECT_EQ(count_changed(bare, clipped, 0), 0) << "the surface is drawn with the clip box on";
  }
}

}  // namespace
}  // namespace ferlo::gui::test
