// The jobs of the Adjust to Geoid, Reproject and Colorize pages without a window: the checks of
// each form in their order, the records and summaries, and what each arm hands the library:
// the direction and the points off the grid, the vertical datum a reprojection carries, the
// status line and the memory ceiling of a colouring.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "bin/gui/job_builder.hpp"
#include "bin/gui/job_runner.hpp"
#include "colorize/colorize.hpp"
#include "crs/resolve.hpp"
#include "geoid/geoid.hpp"
#include "lasio/reader.hpp"
#include "ortho/ortho.hpp"
#include "support/child.hpp"
#include "support/crs_fixture.hpp"
#include "support/grid_fixture.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo::gui {
namespace {

namespace fs = std::filesystem;

QString q(const std::string& s) { return QString::fromStdString(s); }

class ToolJobs : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ferlo-tool-jobs-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string file(const std::string& name) const { return (root_ / name).string(); }
  // A generated cloud in UTM zone 47N (format 3 carries colour, format 1 does not).
  std::string cloud(const std::string& name, uint64_t points, int format = 3,
                    const std::string& crs = "wkt") {
    const std::string path = file(name);
    const test::ChildResult r =
        test::run_child({FERLO_FIXTURE, "--out", path, "--points", std::to_string(points),
                         "--format", std::to_string(format), "--crs", crs});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return path;
  }
  Result<JobWithSummary> build(int tab) {
    window_->set_current_tab(tab);
    return build_job_from_form(*window_, GuiSettings{});
  }
  ArmContext context() {
    ArmContext c;
    c.show_status = [this](const std::string& s) { statuses_.push_back(s); };
    c.settings = &settings_;
    return c;
  }

  fs::path root_;
  std::unique_ptr<MainWindowState> window_ = std::make_unique<MainWindowState>();
  SettingsStore settings_;
  std::vector<std::string> statuses_;
};

// One step of a form: what to change, then the error the form now gives ("" for none).
struct Step {
  std::function<void(MainWindowState&)> change;
  std::string error;
};

TEST_F(ToolJobs, EachFormIsCheckedInItsOrder) {
  const std::string las = cloud("in.las", 100);
  const std::string missing = file("missing.las");
  std::ofstream(root_ / "grid.gtx") << "x";
  std::ofstream(root_ / "ortho.tif") << "x";
  const std::string bad_crs_error = resolve_crs("EPSG:999999").error();
  const std::string bad_to_error = resolve_crs("ldp:Nowhere").error();
  using W = MainWindowState;
  struct Form {
    const char* name;
    int tab;
    std::vector<Step> steps;
  };
  const Form forms[] = {
      {"height",
       0,
       {
           {[](W& w) { w.set_adjust_mode(1); }, "Point cloud is empty"},
           {[&](W& w) { w.set_adjust_input(u" "_qs + q(missing) + u" "_qs); }, "Output is empty"},
           {[&](W& w) { w.set_adjust_output(q(file("out.laz"))); }, "Geoid file is empty"},
           {[&](W& w) { w.set_adjust_geoid(q(file("no.gtx"))); }, "Projection is empty"},
           {[&](W& w) { w.set_adjust_crs(u" EPSG:999999 "_qs); }, bad_crs_error},
           {[&](W& w) { w.set_adjust_crs(u"EPSG:32647"_qs); }, missing + " does not exist"},
           {[&](W& w) { w.set_adjust_input(q(las)); }, file("no.gtx") + " does not exist"},
           {[&](W& w) { w.set_adjust_geoid(q(root_.string())); },
            root_.string() + " does not exist"},
           {[&](W& w) { w.set_adjust_geoid(q(file("grid.gtx"))); }, ""},
       }},
      {"level shift",
       0,
       {
           {[](W& w) { w.set_adjust_mode(2); }, "Point cloud is empty"},
           {[&](W& w) { w.set_adjust_input(q(missing)); }, "Output is empty"},
           {[&](W& w) { w.set_adjust_output(q(file("out.laz"))); }, missing + " does not exist"},
           {[&](W& w) { w.set_adjust_input(q(las)); }, "Shift is not a number: \"\""},
           {[](W& w) { w.set_adjust_shift(u" 2,5 "_qs); }, "Shift is not a number: \"2,5\""},
           {[](W& w) { w.set_adjust_shift(u"2.5"_qs); }, ""},
       }},
      {"reproject",
       1,
       {
           {[](W&) {}, "Point cloud is empty"},
           {[&](W& w) { w.set_reproject_input(q(missing)); }, "Output is empty"},
           {[&](W& w) { w.set_reproject_output(q(file("out.laz"))); },
            "From and To are both required"},
           {[](W& w) { w.set_reproject_to(u"ldp:Nowhere"_qs); }, "From and To are both required"},
           {[](W& w) { w.set_reproject_from(u"EPSG:999999"_qs); }, bad_crs_error},
           {[](W& w) { w.set_reproject_from(u"EPSG:32647"_qs); }, bad_to_error},
           {[](W& w) { w.set_reproject_to(u"  "_qs); }, "From and To are both required"},
           {[](W& w) { w.set_reproject_to(u"ldp:Rayong"_qs); }, missing + " does not exist"},
           {[&](W& w) { w.set_reproject_input(q(las)); }, ""},
       }},
      {"colorize",
       2,
       {
           {[](W&) {}, "Point cloud is empty"},
           {[&](W& w) { w.set_colorize_input(q(missing)); }, "Output is empty"},
           {[&](W& w) { w.set_colorize_output(q(file("out.laz"))); }, "Ortho photo is empty"},
           {[&](W& w) { w.set_colorize_ortho(q(file("no.tif"))); }, missing + " does not exist"},
           {[&](W& w) { w.set_colorize_input(q(las)); }, file("no.tif") + " does not exist"},
           {[&](W& w) { w.set_colorize_ortho(q(file("ortho.tif"))); }, ""},
       }},
  };
  for (const Form& form : forms) {
    window_ = std::make_unique<MainWindowState>();
    for (size_t i = 0; i < form.steps.size(); ++i) {
      SCOPED_TRACE(std::string(form.name) + " step " + std::to_string(i));
      form.steps[i].change(*window_);
      const auto built = build(form.tab);
      if (form.steps[i].error.empty()) {
        EXPECT_TRUE(built.ok()) << built.error();
      } else {
        ASSERT_FALSE(built.ok());
        EXPECT_EQ(built.error(), form.steps[i].error);
      }
    }
  }
  // Building writes nothing.
  EXPECT_FALSE(path_exists(file("out.laz")));
}

TEST_F(ToolJobs, TheRecordsAndTheirSummaries) {
  const std::string las = cloud("in.las", 100);
  std::ofstream(root_ / "g.gtx") << "x";
  std::ofstream(root_ / "o.tif") << "x";
  const std::string utm = resolve_crs("EPSG:32647")->name;
  const std::string rayong = resolve_crs("ldp:Rayong")->name;
  window_->set_adjust_input(u" "_qs + q(las));
  window_->set_adjust_output(q(file("out.laz") + "\t"));
  window_->set_adjust_geoid(q(file("g.gtx")));
  window_->set_adjust_crs(u" EPSG:32647 "_qs);
  window_->set_adjust_keep_outside(true);
  for (int mode : {0, 1}) {
    window_->set_adjust_mode(mode);
    auto built = build(0);
    ASSERT_TRUE(built.ok()) << built.error();
    const HeightJob& job = std::get<HeightJob>(built->job);
    EXPECT_EQ(job.input, las);
    EXPECT_EQ(job.output, file("out.laz"));
    EXPECT_EQ(job.crs, "EPSG:32647");
    EXPECT_EQ(job.to_ellipsoidal, mode == 0);
    EXPECT_TRUE(job.keep_outside);
    const std::string direction = mode == 0 ? "orthometric -> ellipsoidal (h = H + N)"
                                            : "ellipsoidal -> orthometric (H = h - N)";
    EXPECT_EQ(built->summary, "Adjust to geoid\n  " + direction + "\n  grid  " + file("g.gtx") +
                                  "\n  crs   " + utm + "\n  ->    " + file("out.laz"));
    EXPECT_EQ(running_job_text(built->job),
              "              height\n  in          " + las + "\n  geoid       " + file("g.gtx") +
                  "\n  crs         EPSG:32647\n  out         " + file("out.laz"));
  }
  window_->set_adjust_mode(2);
  const struct {
    const char16_t* typed;
    double shift;
    const char* shown;
  } shifts[] = {{u"0", 0.0, "+0.000"},
                {u" 0.15", 0.15, "+0.150"},
                {u"-1.2", -1.2, "-1.200"},
                {u"2.5", 2.5, "+2.500"},
                {u"1e3", 1000.0, "+1000.000"}};
  for (const auto& s : shifts) {
    window_->set_adjust_shift(QString::fromUtf16(s.typed));
    auto built = build(0);
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_EQ(std::get<LevelShiftJob>(built->job).shift, s.shift);
    EXPECT_EQ(built->summary, std::string("Constant level\n  every height ") + s.shown +
                                  " m\n  ->    " + file("out.laz"));
    EXPECT_EQ(running_job_text(built->job), "              level shift\n  in          " + las +
                                                "\n  by          " + s.shown +
                                                " m\n  out         " + file("out.laz"));
  }

  window_->set_reproject_input(q(las));
  window_->set_reproject_output(q(file("r.laz")));
  window_->set_reproject_from(u" EPSG:32647"_qs);
  window_->set_reproject_to(u"ldp:Rayong "_qs);
  auto reproject = build(1);
  ASSERT_TRUE(reproject.ok()) << reproject.error();
  const ReprojectJob& r = std::get<ReprojectJob>(reproject->job);
  EXPECT_EQ(r.from, "EPSG:32647");
  EXPECT_EQ(r.to, "ldp:Rayong");
  EXPECT_EQ(reproject->summary,
            "Reproject\n  from  " + utm + "\n  to    " + rayong + "\n  ->    " + file("r.laz"));
  EXPECT_EQ(running_job_text(reproject->job),
            "              reproject\n  in          " + las +
                "\n  from        EPSG:32647\n  to          ldp:Rayong\n  out         " +
                file("r.laz"));
  // Any tab but the tool pages reads the Reproject page.
  for (int tab : {7, -1, 99}) {
    auto other = build(tab);
    ASSERT_TRUE(other.ok()) << tab;
    EXPECT_EQ(other->summary, reproject->summary);
  }

  window_->set_colorize_input(q(las));
  window_->set_colorize_output(q(file("c.laz")));
  window_->set_colorize_ortho(u" "_qs + q(file("o.tif")));
  auto colorize = build(2);
  ASSERT_TRUE(colorize.ok()) << colorize.error();
  EXPECT_EQ(std::get<ColorizeJob>(colorize->job).ortho, file("o.tif"));
  EXPECT_EQ(colorize->summary, "Colorize\n  ortho " + file("o.tif") + "\n  ->    " + file("c.laz"));
  EXPECT_EQ(running_job_text(colorize->job), "              colorize\n  in          " + las +
                                                 "\n  ortho       " + file("o.tif") +
                                                 "\n  out         " + file("c.laz"));
}

TEST_F(ToolJobs, TheHeightArmsDirectionGridAndOrderOfRefusals) {
  // More than one batch, on a grid of one N everywhere over the cloud.
  const std::string las = cloud("in.laz", 1200000);
  const ferlo::test::TempDir grids;
  const std::string grid = ferlo::test::constant_grid(grids, "n.gtx", 30.5f);
  const std::vector<double> before = ferlo::test::read_all_heights(las);
  for (bool to_ellipsoidal : {true, false}) {
    const std::string out = file(to_ellipsoidal ? "up.laz" : "down.laz");
    HeightJob job{las, out, grid, "EPSG:32647", to_ellipsoidal, false};
    const JobResult r = run_height_arm(job, context());
    ASSERT_TRUE(r.ok()) << r.error();
    const std::vector<double> after = ferlo::test::read_all_heights(out);
    ASSERT_EQ(after.size(), before.size());
    const double n = to_ellipsoidal ? 30.5 : -30.5;
    size_t wrong = 0;
    for (size_t i = 0; i < after.size(); ++i) wrong += std::fabs(after[i] - before[i] - n) > 0.006;
    EXPECT_EQ(wrong, 0u) << to_ellipsoidal;
  }
  // Heights in feet move by N in feet, and the log says so.
  {
    HeightJob feet{
        las, file("feet.laz"), grid, "+proj=utm +zone=47 +datum=WGS84 +vunits=us-ft", true, false};
    const JobResult r = run_height_arm(feet, context());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r->find("\n  heights in      US survey foot (N converted, x 3.2808333)\n"),
              std::string::npos)
        << *r;
    const std::vector<double> after = ferlo::test::read_all_heights(file("feet.laz"));
    ASSERT_EQ(after.size(), before.size());
    size_t wrong = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      wrong += std::fabs(after[i] - before[i] - 30.5 / 0.304800609601219) > 0.006;
    }
    EXPECT_EQ(wrong, 0u);
  }
  // A grid in another format is refused before the point file is opened, and a bad grid before
  // a bad projection; nothing is written.
  std::ofstream(root_ / "not-a-cloud.las") << "text";
  std::ofstream(root_ / "grid.bin") << "x";
  const struct {
    std::string grid;
    std::string crs;
    std::string input;
    std::string error;
  } refusals[] = {
      {file("grid.bin"), "EPSG:999999", file("not-a-cloud.las"),
       open_geoid_grid(file("grid.bin"), 1).error()},
      {grid, "EPSG:999999", file("not-a-cloud.las"), resolve_crs("EPSG:999999").error()},
      {grid, "EPSG:32647", file("not-a-cloud.las"),
       open_point_file(file("not-a-cloud.las")).error()},
  };
  for (const auto& c : refusals) {
    HeightJob job{c.input, file("refused.laz"), c.grid, c.crs, true, false};
    const JobResult r = run_height_arm(job, context());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(path_exists(file("refused.laz")));
  }
  // A cloud wholly off the grid is refused with no output, also when the points off it are to
  // be kept: then nothing would be converted.
  ferlo::test::GridSpec far;
  far.lat0 = 40;
  far.lon0 = 10;
  const std::string off = ferlo::test::write_gtx(grids, "far.gtx", far);
  const std::string off_grid_text =
      std::to_string(before.size()) +
      " point(s) fall outside the geoid grid.\nGrid covers lon 10.0000 .. 11.5000, lat 40.0000 .. "
      "41.0000.\nCheck --crs is the cloud's actual CRS";
  for (const bool keep : {false, true}) {
    HeightJob job{las, file("off.laz"), off, "EPSG:32647", true, keep};
    const JobResult r = run_height_arm(job, context());
    ASSERT_FALSE(r.ok()) << keep;
    // Keeping the points off the grid is advice only where they were not to be kept.
    EXPECT_EQ(r.error(), off_grid_text + (keep ? "."
                                               : ", or pass --keep-off-grid to leave those heights "
                                                 "unchanged."))
        << keep;
    EXPECT_FALSE(path_exists(file("off.laz"))) << keep;
  }
  // A level shift through its arm, with its progress counted over both batches.
  uint64_t last_done = 0, calls = 0;
  ArmContext counted = context();
  counted.progress = [&](uint64_t done, uint64_t total) {
    EXPECT_EQ(total, before.size());
    last_done = done;
    ++calls;
    return true;
  };
  LevelShiftJob shift{las, file("shifted.laz"), -0.25};
  ASSERT_TRUE(run_level_shift_arm(shift, counted).ok());
  EXPECT_EQ(last_done, before.size());
  EXPECT_EQ(calls, 2u);
  const std::vector<double> shifted = ferlo::test::read_all_heights(file("shifted.laz"));
  ASSERT_EQ(shifted.size(), before.size());
  for (size_t i = 0; i < before.size(); i += 997) EXPECT_NEAR(shifted[i], before[i] - 0.25, 1e-6);
  // The Adjust page's constant level on a cloud in US survey feet: the metre it is given moves
  // every height by 3.2808333 feet, and the log names the unit.
  {
    const std::string in_feet = cloud("feet-in.las", 20000, 3, "wkt-us-ft");
    LevelShiftJob metre{in_feet, file("feet-shifted.las"), 1.0};
    const JobResult r = run_level_shift_arm(metre, context());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r->find("  adjustment      constant level, every height +1.000 m\n"
                      "  heights in      US survey foot (shift converted, x 3.2808333)\n"),
              std::string::npos)
        << *r;
    const std::vector<double> a = ferlo::test::read_all_heights(in_feet);
    const std::vector<double> b = ferlo::test::read_all_heights(file("feet-shifted.las"));
    ASSERT_EQ(a.size(), b.size());
    size_t wrong = 0;
    for (size_t i = 0; i < a.size(); ++i) wrong += std::fabs(b[i] - a[i] - 3.2808333) > 0.006;
    EXPECT_EQ(wrong, 0u);
  }
  // None of these posted a status of its own.
  EXPECT_TRUE(statuses_.empty());
}

// The Adjust page's two arms refuse a header whose X scale holds no position as the command
// line does, and the constant level a shift that rounds every height back to what it was:
// each before any output exists.
TEST_F(ToolJobs, TheHeightArmsRefuseWhatWouldMoveNoHeight) {
  const std::string intact = cloud("intact.las", 3000);
  const ferlo::test::TempDir grids;
  const std::string grid = ferlo::test::write_gtx(grids, "w.gtx", ferlo::test::world_grid(30.5f));
  const LasHeader h = open_point_file(intact)->header();
  std::vector<uint8_t> bytes = ferlo::test::read_file_bytes(intact);
  std::vector<uint8_t> coarse = bytes;
  store_le<double>(coarse.data() + 131, 1e6);
  const std::string damaged = file("coarse.las");
  ferlo::test::write_file_bytes(damaged, coarse);
  const std::string no_position = ferlo::format(
      "{} has a damaged header: its X scale is 1000000, coarser than the whole X extent it "
      "declares ({:.3f} .. {:.3f}), so its points hold no position there.\nCheck it with "
      "`ferlo info`.",
      damaged, h.bounds.min_x, h.bounds.max_x);
  HeightJob convert{damaged, file("converted.las"), grid, "EPSG:32647", true, false};
  JobResult r = run_height_arm(convert, context());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), no_position);
  LevelShiftJob shift{damaged, file("shifted.las"), 1.5};
  r = run_level_shift_arm(shift, context());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), no_position);

  std::vector<uint8_t> coarse_z = bytes;
  store_le<double>(coarse_z.data() + 147, 10);
  const std::string steps = file("steps.las");
  ferlo::test::write_file_bytes(steps, coarse_z);
  LevelShiftJob small{steps, file("shifted.las"), 1.5};
  r = run_level_shift_arm(small, context());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "a level shift of 1.5 m moves no height of " + steps +
                           ": its Z scale step is 10 m, and a shift of less than half a step "
                           "rounds every height back to what it was.\nShift by half a step or "
                           "more, or re-scale the cloud (a finer z scale) first.");
  EXPECT_FALSE(path_exists(file("converted.las")));
  EXPECT_FALSE(path_exists(file("shifted.las")));
  LevelShiftJob enough{steps, file("shifted.las"), 6};
  EXPECT_TRUE(run_level_shift_arm(enough, context()).ok());
  EXPECT_TRUE(statuses_.empty());
}

// A small cloud in UTM zone 47N whose header carries the given CRS records.
std::string write_cloud_with(const std::string& path, std::vector<Vlr> vlrs) {
  LasHeader h = ferlo::test::header_with(std::move(vlrs));
  h.transforms = AxisTransforms{0.01, 661000, 0.01, 1521000, 0.01, 0};
  ferlo::test::write_las(path, h, 50);
  return path;
}

std::optional<std::string> output_wkt(const std::string& path) {
  auto reader = open_point_file(path);
  EXPECT_TRUE(reader.ok()) << reader.error();
  return reader.ok() ? find_wkt_record(reader->header()) : std::nullopt;
}

TEST_F(ToolJobs, AReprojectionCarriesTheDatumOfTheInputsCrsRecord) {
  const std::string utm_wkt = *resolve_crs("EPSG:32647")->wkt;
  const std::string rayong_wkt = *resolve_crs("ldp:Rayong")->wkt;
  const std::string ellipsoidal =
      vertical_datum_wkt(utm_wkt, VerticalDatum::Ellipsoidal, std::nullopt);
  ASSERT_EQ(vertical_kind_of_wkt(ellipsoidal), VerticalDatum::Ellipsoidal);
  // A math transform record first: it is no coordinate system, and says nothing of heights.
  const Vlr math =
      ferlo::test::crs_vlr(kWktMathTransformRecordId,
                           ferlo::test::bytes_of("PARAM_MT[\"Affine\",PARAMETER[\"num_row\",4]]"));
  const Vlr compound = ferlo::test::crs_vlr(kWktRecordId, ferlo::test::bytes_of(ellipsoidal));
  const Vlr plain = ferlo::test::crs_vlr(kWktRecordId, ferlo::test::bytes_of(utm_wkt));
  const struct {
    const char* name;
    std::vector<Vlr> records;
    std::string to;
    std::optional<VerticalDatum> kind;  // of the output's WKT; none: the target's own WKT
  } cases[] = {
      {"math transform, then an ellipsoidal compound",
       {math, compound},
       "ldp:Rayong",
       VerticalDatum::Ellipsoidal},
      {"an ellipsoidal compound", {compound}, "ldp:Rayong", VerticalDatum::Ellipsoidal},
      {"no vertical part", {plain}, "ldp:Rayong", std::nullopt},
      {"no record", {}, "ldp:Rayong", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = write_cloud_with(file(std::string(c.name) + ".las"), c.records);
    const std::string out = file(std::string(c.name) + "-out.las");
    ReprojectJob job{in, out, "EPSG:32647", c.to};
    const JobResult r = run_reproject_arm(job, context());
    ASSERT_TRUE(r.ok()) << r.error();
    const std::optional<std::string> wkt = output_wkt(out);
    ASSERT_TRUE(wkt);
    if (c.kind) {
      EXPECT_EQ(vertical_kind_of_wkt(*wkt), c.kind);
      EXPECT_EQ(*wkt, vertical_datum_wkt(rayong_wkt, *c.kind, std::nullopt));
    } else {
      EXPECT_EQ(*wkt, rayong_wkt);
    }
  }
  // A target given as a bare PROJ string declares the WKT PROJ makes of it, with the datum.
  const std::string in = write_cloud_with(file("bare.las"), {compound});
  const std::string zone48 = "+proj=utm +zone=48 +datum=WGS84";
  ReprojectJob bare{in, file("bare-out.las"), "EPSG:32647", zone48};
  const JobResult r = run_reproject_arm(bare, context());
  ASSERT_TRUE(r.ok()) << r.error();
  const std::optional<std::string> made = proj_crs_wkt(resolve_crs(zone48)->proj, false);
  ASSERT_TRUE(made);
  EXPECT_EQ(output_wkt(file("bare-out.las")),
            vertical_datum_wkt(*made, VerticalDatum::Ellipsoidal, std::nullopt));
  // A text that names no system is refused before any file is written.
  ReprojectJob unknown{in, file("never.las"), "EPSG:32647", "ldp:Nowhere"};
  EXPECT_EQ(run_reproject_arm(unknown, context()).error(), resolve_crs("ldp:Nowhere").error());
  EXPECT_FALSE(path_exists(file("never.las")));
}

// A cloud in feet reprojected into a system in metres: the copy's records state the feet (and
// the job's log says so), so the Adjust to Geoid job on the copy moves its heights by N in
// feet, as on the input, and leaves the same heights.
TEST_F(ToolJobs, AReprojectedCopyInFeetAdjustsAsItsInputDoes) {
  const std::string feet = "+proj=utm +zone=47 +datum=WGS84 +units=ft +no_defs";
  const std::string in = cloud("feet.laz", 30000, 3, "wkt-ft");
  const std::string copy = file("copy.laz");
  ReprojectJob reproject{in, copy, feet, "EPSG:32647"};
  const JobResult moved = run_reproject_arm(reproject, context());
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_NE(moved->find("\n  heights         untouched, in foot, vertical datum not declared\n"),
            std::string::npos)
      << *moved;
  const ferlo::test::TempDir grids;
  // The fixture's numbers, read as feet, lie further south-west than the Thai grids reach.
  const std::string grid = ferlo::test::write_gtx(grids, "w.gtx", ferlo::test::world_grid(30.5f));
  HeightJob on_input{in, file("input-up.laz"), grid, feet, true, false};
  HeightJob on_copy{copy, file("copy-up.laz"), grid, "EPSG:32647", true, false};
  const JobResult a = run_height_arm(on_input, context());
  ASSERT_TRUE(a.ok()) << a.error();
  const JobResult b = run_height_arm(on_copy, context());
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_NE(b->find("\n  heights in      foot (N converted, x 3.2808399)\n"), std::string::npos)
      << *b;
  const std::vector<double> before = ferlo::test::read_all_heights(copy);
  const std::vector<double> up_input = ferlo::test::read_all_heights(file("input-up.laz"));
  const std::vector<double> up_copy = ferlo::test::read_all_heights(file("copy-up.laz"));
  ASSERT_EQ(up_copy.size(), before.size());
  ASSERT_EQ(up_input.size(), before.size());
  size_t wrong = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    wrong += std::fabs(up_copy[i] - before[i] - 30.5 / 0.3048) > 0.006;
    wrong += std::fabs(up_copy[i] - up_input[i]) > 0.006;
  }
  EXPECT_EQ(wrong, 0u);
}

// An RGB orthomosaic over the cloud's bounds, 1 m pixels, no pixel black.
std::string write_ortho(const std::string& path, const std::string& cloud_path) {
  const Bounds b = open_point_file(cloud_path)->header().bounds;
  ferlo::test::TiffSpec s;
  s.width = static_cast<uint32_t>(std::ceil(b.max_x - b.min_x)) + 2;
  s.height = static_cast<uint32_t>(std::ceil(b.max_y - b.min_y)) + 2;
  s.bits = 8;
  s.format = SAMPLEFORMAT_UINT;
  s.samples = 3;
  s.photometric = PHOTOMETRIC_RGB;
  s.scale = std::vector<double>{1, 1, 0};
  s.tie = std::vector<double>{0, 0, 0, std::floor(b.min_x) - 1, std::ceil(b.max_y) + 1, 0};
  s.data.resize(size_t(s.width) * s.height * 3);
  for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = static_cast<uint8_t>(40 + i % 200);
  ferlo::test::write_tiff(path, s);
  return path;
}

TEST_F(ToolJobs, TheColorizeArmLoadsUnderTheCeilingOfTheSettingsAsTheyAreNow) {
  const std::string las = cloud("in.las", 20000);
  const std::string tif = write_ortho(file("ortho.tif"), las);
  const uint64_t pixels_bytes = [&] { return load_orthomosaic(tif, UINT64_MAX)->pixels.size(); }();
  // The ceiling is the setting's decimal gigabytes in bytes; below the image's size it refuses.
  GuiSettings small;
  small.ortho_ram_gb = static_cast<double>(pixels_bytes - 1) / 1e9;
  settings_.store(small);
  ColorizeJob job{las, file("c.laz"), tif};
  const JobResult refused = run_colorize_arm(job, context());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), load_orthomosaic(tif, pixels_bytes - 1).error());
  EXPECT_FALSE(path_exists(file("c.laz")));
  for (double gb : {-1.0, std::nan("")}) {
    GuiSettings s;
    s.ortho_ram_gb = gb;
    settings_.store(s);
    EXPECT_EQ(run_colorize_arm(job, context()).error(), load_orthomosaic(tif, 0).error()) << gb;
  }
  // Raised, it counts for the next job at once.
  GuiSettings big;
  big.ortho_ram_gb = 1e30;
  settings_.store(big);
  const JobResult r = run_colorize_arm(job, context());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(path_exists(file("c.laz")));
  // Every run said what it was loading first.
  ASSERT_EQ(statuses_.size(), 4u);
  for (const std::string& s : statuses_) EXPECT_EQ(s, "loading " + tif + "...");

  // A cloud without a colour field fails once the image has loaded, and writes nothing; an
  // image that does not load is reported first.
  const std::string grey = cloud("grey.las", 1000, 1);
  ColorizeJob colourless{grey, file("grey-out.laz"), tif};
  const JobResult no_colour = run_colorize_arm(colourless, context());
  ASSERT_FALSE(no_colour.ok());
  EXPECT_EQ(no_colour.error(),
            colorize_file(grey, file("grey-out.laz"), *load_orthomosaic(tif, UINT64_MAX)).error());
  EXPECT_NE(no_colour.error().find("colour"), std::string::npos) << no_colour.error();
  EXPECT_FALSE(path_exists(file("grey-out.laz")));
  std::ofstream(root_ / "broken.tif") << "not a tiff";
  ColorizeJob broken{grey, file("grey-out.laz"), file("broken.tif")};
  EXPECT_EQ(run_colorize_arm(broken, context()).error(),
            load_orthomosaic(file("broken.tif"), UINT64_MAX).error());
}

}  // namespace
}  // namespace ferlo::gui
