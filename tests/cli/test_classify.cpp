// The classify subcommand: from the command line to the classification record (classes read
// in their order, parts present or absent, numbers as typed), and whole runs: the report on
// standard output, the operation's refusals on standard error, a COPC output through its
// pending file.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.hpp"
#include "classes/classes.hpp"
#include "cli_test_util.hpp"
#include "copc/hierarchy.hpp"
#include "lasio/reader.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

namespace fs = std::filesystem;

Result<ClassifyParams> params_of(const std::string& line) {
  Cli cli = cli_of(words("classify in.laz out.laz " + line));
  if (!std::holds_alternative<Classify>(cli.subcommand)) return make_error("not classify");
  return classify_params_from(std::get<Classify>(cli.subcommand));
}

TEST(CliClassify, OnlyThePathsGiveTheDefaultCloth) {
  auto p = params_of("");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_FALSE(p->tin || p->noise || p->vegetation || p->buildings || p->overhang);
  EXPECT_FALSE(p->other_class);
  EXPECT_EQ(p->despike, 3.0);
  EXPECT_EQ(p->csf.threshold, 0.1);
  EXPECT_EQ(p->csf.pull, 0.0845);
  EXPECT_EQ(p->csf.iterations, 500u);
  EXPECT_EQ(p->csf.scene, ferlo::Scene::Relief);
  EXPECT_FALSE(p->csf.slope_processing);
  EXPECT_EQ(p->cloth_resolution, 1.0);
  EXPECT_EQ(p->max_ram_gb, 12.0);
  EXPECT_EQ(p->ground_class, 2);
  EXPECT_EQ(p->ignore_classes, (std::vector<uint8_t>{7}));
  EXPECT_FALSE(p->only_unclassified || p->accept_unsettled || p->allow_indexed_input);

  auto tin = params_of("--tin");
  ASSERT_TRUE(tin->tin);
  EXPECT_EQ(tin->tin->structure, 20.0);
  EXPECT_EQ(tin->tin->angle, 8.0);
  EXPECT_EQ(tin->tin->distance, 0.5);
  EXPECT_EQ(tin->tin->max_rounds, 60u);
  // The cloth's settings still reach the record; the TIN uses none of them but the threshold.
  auto steep = params_of("--tin --scene steep --pull 1 --tin-angle 45 --slope-processing");
  EXPECT_EQ(steep->csf.scene, ferlo::Scene::Steep);
  EXPECT_EQ(steep->csf.pull, 1.0);
  EXPECT_EQ(steep->tin->angle, 45.0);
  EXPECT_TRUE(steep->csf.slope_processing);
}

TEST(CliClassify, PartsAndTheirClasses) {
  EXPECT_EQ(params_of("--reset")->other_class, uint8_t{1});
  EXPECT_EQ(params_of("--other-class unclassified")->other_class, uint8_t{1});
  EXPECT_EQ(params_of("--other-class 19")->other_class, uint8_t{19});
  EXPECT_FALSE(params_of("--no-despike")->despike);
  EXPECT_EQ(params_of("--despike 2")->despike, 2.0);
  auto v = params_of("--vegetation --veg-low-high 0.25");
  ASSERT_TRUE(v->vegetation);
  EXPECT_EQ(v->vegetation->low_high, 0.25);
  EXPECT_EQ(v->vegetation->medium_high, 2.0);
  EXPECT_EQ(v->vegetation->low_class, 3);
  EXPECT_EQ(v->vegetation->medium_class, 4);
  EXPECT_EQ(v->vegetation->high_class, 5);
  auto b = params_of("--buildings --building-max-ram-gb 0.5");
  ASSERT_TRUE(b->buildings);
  EXPECT_EQ(b->buildings->class_, 6);
  EXPECT_EQ(b->buildings->cell, 1.0);
  EXPECT_EQ(b->buildings->flatness, 0.15);
  EXPECT_EQ(b->buildings->min_area, 10.0);
  EXPECT_EQ(b->buildings->min_height, 1.5);
  EXPECT_EQ(b->buildings->max_ram_gb, 0.5);
  auto n = params_of("--mark-noise noise --noise-margin 4");
  ASSERT_TRUE(n->noise);
  EXPECT_EQ(n->noise->class_, 7);
  EXPECT_EQ(n->noise->margin, 4.0);
  auto o = params_of("--overhang 1.0");
  ASSERT_TRUE(o->overhang);
  EXPECT_EQ(o->overhang->height, 1.0);
  EXPECT_EQ(o->overhang->cell, 0.5);
  EXPECT_EQ(o->overhang->max_ram_gb, 2.0);
  auto f = params_of("--only-unclassified --accept-unsettled --allow-indexed-input --iterations 0");
  EXPECT_TRUE(f->only_unclassified && f->accept_unsettled && f->allow_indexed_input);
  EXPECT_EQ(f->csf.iterations, 0u);
}

TEST(CliClassify, ClassTextsAreReadInOrderAndOnlyWhenTheirPartIsOn) {
  EXPECT_EQ(params_of("--ground-class 256").error(),
            "256 is not a class number: they run 0 to 255");
  EXPECT_EQ(params_of("--ground-class any").error(), parse_class("any").error());
  EXPECT_EQ(params_of("--ground-class low").error(), parse_class("low").error());
  EXPECT_NE(parse_class("low").error().find("2 classes"), std::string::npos);
  EXPECT_EQ(params_of("--ground-class=").error(), "a class cannot be blank");
  // The ground class's text is reported before the other class's.
  EXPECT_EQ(params_of("--ground-class 300 --other-class 400").error(),
            "300 is not a class number: they run 0 to 255");
  EXPECT_EQ(params_of("--other-class 400 --mark-noise 500").error(),
            "400 is not a class number: they run 0 to 255");
  EXPECT_EQ(params_of("--mark-noise 500 --vegetation --veg-low-class 600").error(),
            "500 is not a class number: they run 0 to 255");
  EXPECT_EQ(params_of("--vegetation --veg-high-class 600 --buildings --building-class 700").error(),
            "600 is not a class number: they run 0 to 255");
  EXPECT_EQ(params_of("--buildings --building-class 700 --ignore-classes 800").error(),
            "700 is not a class number: they run 0 to 255");
}

TEST(CliClassify, IgnoredClassLists) {
  EXPECT_EQ(params_of("--ignore-classes=")->ignore_classes, std::vector<uint8_t>{});
  EXPECT_EQ(params_of("--ignore-classes noise;7,,7")->ignore_classes, std::vector<uint8_t>{7});
  EXPECT_EQ(params_of("--ignore-classes 18,water;7")->ignore_classes,
            (std::vector<uint8_t>{18, 9, 7}));
  EXPECT_EQ(params_of("--ignore-classes 7,x").error(), parse_class("x").error());
}

Outcome run(const std::vector<std::string>& args) { return run_ferlo(args); }

TEST(CliClassify, RunsPrintTheReportOrTheOperationsText) {
  ferlo::test::TempDir dir;
  const std::string in = dir.file("site.las");
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + in +
                                     " --points 60000 --terrain flat >/dev/null"),
            0);
  const std::string out = dir.file("classified.laz");
  const Outcome ok = run({"classify", in, out, "--scene", "flat", "--vegetation"});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ok.out.rfind("wrote " + out + "\n  cloth ", 0), 0u) << ok.out;
  EXPECT_NE(ok.out.find("\n  low vegetation  "), std::string::npos);
  EXPECT_EQ(ok.out.back(), '\n');
  EXPECT_EQ(ok.out.find("\n\n"), std::string::npos);
  auto written = open_point_file(out);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_TRUE(written->header().compressed || has_extension(out, "laz"));
  EXPECT_EQ(written->header().point_count, 60000u);

  // The operation's refusals, unchanged, and nothing on standard output.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"classify", in, dir.file("a.las"), "--iterations", "0"}, "iterations must be at least 1"},
      {{"classify", in, dir.file("a.las"), "--iterations", "0", "--tin"},
       "iterations must be at least 1"},
      {{"classify", in, out}, "refusing to overwrite a file that already exists:\n  " + out},
      {{"classify", in, in}, in + " is both the input and the output"},
      {{"classify", in, dir.file("a.las"), "--mark-noise", "7", "--noise-margin", "0.05"},
       "the noise margin (0.05) must be at least the ground threshold (0.1), or a point could be "
       "both"},
      {{"classify", in, dir.file("a.las"), "--mark-noise", "noise", "--noise-margin", "nan"},
       "the noise margin must be a finite number, not NaN"},
      {{"classify", in, dir.file("a.las"), "--mark-noise", "noise", "--noise-margin", "inf"},
       "the noise margin must be a finite number, not inf"},
      {{"classify", in, dir.file("a.las"), "--other-class", "ground"},
       "ground and everything else cannot both be class 2"},
  };
  for (const auto& [args, text] : refused) {
    SCOPED_TRACE(text);
    const Outcome r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + text + "\n");
  }
  EXPECT_FALSE(path_exists(dir.file("a.las")));
}

// An output whose folder is missing is refused before the input is read, in the words of the
// writers that create their output first: whatever the input is, a cloud, no file at all, a file
// that is no cloud or a COPC file (refused otherwise), the folder is what the refusal names, and
// nothing is made.
TEST(CliClassify, AnOutputInAMissingFolderIsRefusedBeforeTheInputIsRead) {
  ferlo::test::TempDir dir;
  const std::string cloud = dir.file("site.las");
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + cloud +
                                     " --points 60000 --terrain flat >/dev/null"),
            0);
  const std::string not_a_cloud = dir.file("notes.las");
  ferlo::test::write_file_bytes(not_a_cloud, {'n', 'o', 't', ' ', 'L', 'A', 'S'});
  // A COPC input, which is refused in its own words once it has been looked at.
  const std::string indexed = dir.file("site.copc.laz");
  ASSERT_EQ(run({"index", cloud, indexed}).code, 0);
  const std::string missing = dir.file("missing.las");
  const std::string folder = dir.file("nowhere");
  const std::string deeper = dir.file("nowhere/deeper");
  const struct {
    std::string input, output, folder;
  } cases[] = {
      {cloud, folder + "/out.las", folder},
      {missing, folder + "/out.las", folder},
      {not_a_cloud, folder + "/out.laz", folder},
      {missing, deeper + "/out.laz", deeper},
      // Through the pending file of a COPC output, which goes in the same folder.
      {missing, folder + "/out.copc.laz", folder},
      {cloud, folder + "/out.copc.laz", folder},
      {indexed, folder + "/out.las", folder},
      {indexed, deeper + "/out.copc.laz", deeper},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.output);
    const Outcome r = run({"classify", c.input, c.output, "--scene", "flat"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: " + c.output + ": the output's folder " + c.folder + " does not exist\n");
  }
  EXPECT_FALSE(path_exists(folder));
  // The existing output is still refused first, and a folder that is there is no refusal.
  const Outcome taken = run({"classify", missing, cloud});
  EXPECT_EQ(taken.err,
            "error: refusing to overwrite a file that already exists:\n  " + cloud + "\n");
  const Outcome read = run({"classify", missing, dir.file("out.las")});
  EXPECT_EQ(read.code, 1);
  EXPECT_EQ(read.err.find("folder"), std::string::npos) << read.err;
  EXPECT_FALSE(path_exists(dir.file("out.las")));
}

TEST(CliClassify, ACopcOutputIsWrittenPendingThenIndexed) {
  ferlo::test::TempDir dir;
  const std::string in = dir.file("site.laz");
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + in +
                                     " --points 60000 --format 6 >/dev/null"),
            0);
  const std::string dst = dir.file("site.copc.laz");
  const Outcome r = run({"classify", in, dst, "--tin"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("wrote " + dst + "\n  cloth ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("  progressive TIN "), std::string::npos);
  EXPECT_EQ(r.out.find("pending-index"), std::string::npos);
  // The classification's report, a blank line, the indexing's.
  EXPECT_NE(r.out.find(" threads)\n\n"), std::string::npos) << r.out;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"site.copc.laz", "site.laz"}));
  // It is COPC, so classifying it again asks for --allow-indexed-input.
  const Outcome again = run({"classify", dst, dir.file("again.laz")});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err.rfind("error: " + dst + " is already indexed as COPC.\n", 0), 0u);
  // Allowed, the report says the output is no COPC file only where that is so, and names what it
  // is; a COPC output is indexed next, so it is one.
  const std::string note = "\n  NOTE            the input was already indexed as COPC; ";
  const struct {
    std::string output;
    std::string said;  // empty: no note
  } outputs[] = {
      {"again.laz", "this output is an ordinary LAZ, not COPC -- index it again before viewing\n"},
      {"again.las", "this output is an ordinary LAS, not COPC -- index it again before viewing\n"},
      {"again.copc.laz", ""},
  };
  for (const auto& o : outputs) {
    const Outcome r2 = run({"classify", dst, dir.file(o.output), "--tin", "--allow-indexed-input"});
    ASSERT_EQ(r2.code, 0) << o.output << r2.err;
    if (o.said.empty()) {
      EXPECT_EQ(r2.out.find("NOTE"), std::string::npos) << r2.out;
    } else {
      EXPECT_NE(r2.out.find("wrote " + dir.file(o.output) + note + o.said), std::string::npos)
          << r2.out;
    }
  }
  auto indexed = read_copc_hierarchy(dir.file("again.copc.laz"));
  EXPECT_TRUE(indexed.ok()) << indexed.error();
}

}  // namespace
}  // namespace ferlo::cli::test
