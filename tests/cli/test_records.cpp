// From the command line to the subcommand records.
#include <gtest/gtest.h>

#include "cli_test_util.hpp"
#include "main/definition.hpp"

namespace ferlo::cli::test {
namespace {

template <class R>
R record_of(const std::string& line) {
  Cli cli = cli_of(words(line));
  if (!std::holds_alternative<R>(cli.subcommand)) {
    ADD_FAILURE() << "another subcommand for: " << line;
    return R{};
  }
  return std::get<R>(std::move(cli.subcommand));
}

TEST(CliRecords, ThinWithOnlyItsPathsHoldsTheDefaults) {
  const Thin t = record_of<Thin>("thin in.laz out.laz");
  EXPECT_EQ(t.src, "in.laz");
  EXPECT_EQ(t.dst, "out.laz");
  EXPECT_EQ(t.keep, Keep::First);
  EXPECT_EQ(t.max_index_gb, 4.0);
  EXPECT_FALSE(t.distance || t.dz || t.grid || t.grid3d || t.every || t.density);
  EXPECT_FALSE(t.from_class || t.to_class);
  EXPECT_FALSE(t.keep_others || t.csv_no_header || t.withhold);
}

TEST(CliRecords, ThinTakesEveryOption) {
  const Thin t = record_of<Thin>(
      "thin a b --distance 4 --dz 0.25 --keep lowest --from-class ground,2 --keep-others "
      "--csv-no-header --to-class 255 --max-index-gb 0.5");
  EXPECT_EQ(t.distance, 4.0);
  EXPECT_EQ(t.dz, 0.25);
  EXPECT_EQ(t.keep, Keep::Lowest);
  EXPECT_EQ(t.from_class, "ground,2");
  EXPECT_TRUE(t.keep_others && t.csv_no_header);
  EXPECT_EQ(t.to_class, uint8_t{255});
  EXPECT_EQ(t.max_index_gb, 0.5);
  EXPECT_EQ(record_of<Thin>("thin a b --every +10").every, uint64_t{10});
}

TEST(CliRecords, ClassifyWithOnlyItsPathsHoldsTheDefaults) {
  const Classify c = record_of<Classify>("classify in.laz out.laz");
  EXPECT_EQ(c.scene, Scene::Relief);
  EXPECT_EQ(c.cloth, 1.0);
  EXPECT_EQ(c.threshold, 0.1);
  EXPECT_EQ(c.iterations, 500u);
  EXPECT_EQ(c.despike, 3.0);
  EXPECT_EQ(c.pull, 0.0845);
  EXPECT_EQ(c.ground_class, "ground");
  EXPECT_FALSE(c.other_class || c.mark_noise || c.overhang);
  EXPECT_EQ(c.noise_margin, 3.0);
  EXPECT_EQ(c.veg_low_high, 0.5);
  EXPECT_EQ(c.veg_medium_high, 2.0);
  EXPECT_EQ(c.veg_low_class, "low vegetation");
  EXPECT_EQ(c.veg_medium_class, "medium vegetation");
  EXPECT_EQ(c.veg_high_class, "high vegetation");
  EXPECT_EQ(c.building_class, "building");
  EXPECT_EQ(c.building_cell, 1.0);
  EXPECT_EQ(c.building_flatness, 0.15);
  EXPECT_EQ(c.building_min_area, 10.0);
  EXPECT_EQ(c.building_min_height, 1.5);
  EXPECT_EQ(c.building_max_ram_gb, 4.0);
  EXPECT_EQ(c.tin_structure, 20.0);
  EXPECT_EQ(c.tin_angle, 8.0);
  EXPECT_EQ(c.tin_distance, 0.5);
  EXPECT_EQ(c.overhang_cell, 0.5);
  EXPECT_EQ(c.ignore_classes, "noise");
  EXPECT_EQ(c.max_ram_gb, 12.0);
  EXPECT_FALSE(c.no_despike || c.reset || c.vegetation || c.buildings || c.tin ||
               c.only_unclassified || c.slope_processing || c.accept_unsettled ||
               c.allow_indexed_input);
}

TEST(CliRecords, ClassifyNegativeNumbersNeedAnEqualsSign) {
  EXPECT_EQ(record_of<Classify>("classify a b --cloth=-2").cloth, -2.0);
  EXPECT_EQ(record_of<Classify>("classify a b --tin --tin-angle 45").tin_angle, 45.0);
  EXPECT_EQ(record_of<Classify>("classify a b --overhang 1.0").overhang, 1.0);
}

TEST(CliRecords, HeightProbeWithoutPaths) {
  const Height h = record_of<Height>("height --geoid g.gtx --probe -60.5 12.683");
  EXPECT_FALSE(h.src || h.dst || h.crs);
  ASSERT_TRUE(h.probe);
  EXPECT_EQ(*h.probe, (std::vector<double>{-60.5, 12.683}));
  EXPECT_EQ(record_of<Height>("height --geoid g --probe 1 2 --probe 3 4").probe,
            (std::vector<double>{1, 2, 3, 4}));
  const Height plain = record_of<Height>("height a b --geoid g --crs EPSG:32647");
  EXPECT_FALSE(plain.probe.has_value());
  EXPECT_EQ(plain.direction, HeightDirection::ToOrthometric);
  EXPECT_EQ(plain.geoid_sign, 1.0);
  EXPECT_FALSE(plain.vertical);
}

TEST(CliRecords, HeightNegativeValuesRightAfterTheirOption) {
  const Height h = record_of<Height>("height a b --level-shift -0.35");
  EXPECT_EQ(h.level_shift, -0.35);
  EXPECT_EQ(record_of<Height>("height a b --geoid g --crs c --geoid-sign -1").geoid_sign, -1.0);
  const Height e =
      record_of<Height>("height a b --geoid g --crs c --direction to-ellipsoidal --vertical msl");
  EXPECT_EQ(e.direction, HeightDirection::ToEllipsoidal);
  EXPECT_EQ(e.vertical, VerticalDatum::Msl);
}

TEST(CliRecords, ListsAndRepeatedOptions) {
  EXPECT_EQ(record_of<Ortho>("ortho m.tif --at 1 2 --at 3 4").at,
            (std::vector<double>{1, 2, 3, 4}));
  EXPECT_TRUE(record_of<Ortho>("ortho m.tif").at.empty());
  EXPECT_EQ(record_of<Ortho>("ortho m.tif --at -5 10").at, (std::vector<double>{-5, 10}));
  const Ldp l = record_of<Ldp>("ldp --name n --at 100.5 -13.25 --height -2");
  EXPECT_EQ(l.at, (std::vector<std::string>{"100.5", "-13.25"}));
  EXPECT_EQ(l.height, -2.0);
  EXPECT_EQ(l.height_is, VerticalDatum::Msl);
  EXPECT_EQ(l.type, ProjectionType::Tmerc);
  EXPECT_EQ(l.false_easting, 10000.0);
  const Merge m = record_of<Merge>("merge a.laz b.laz c.laz -o out.laz --dry-run");
  EXPECT_EQ(m.srcs, (std::vector<std::string>{"a.laz", "b.laz", "c.laz"}));
  EXPECT_EQ(m.out, "out.laz");
  EXPECT_TRUE(m.dry_run);
  EXPECT_EQ(record_of<Geoid>("geoid g --crop c.tif --bbox -1 2 3 4").bbox,
            (std::vector<double>{-1, 2, 3, 4}));
  EXPECT_EQ(record_of<Crs>("crs utm 47").query, (std::vector<std::string>{"utm", "47"}));
  EXPECT_TRUE(record_of<Crs>("crs").query.empty());
  EXPECT_FALSE(record_of<Zones>("zones").filter);
}

TEST(CliRecords, AssessSubcommands) {
  const Assess p = record_of<Assess>("assess prepare a b --out o --patch s:1:2");
  ASSERT_TRUE(std::holds_alternative<Prepare>(p.subcommand));
  const Prepare& pr = std::get<Prepare>(p.subcommand);
  EXPECT_EQ(pr.patches, (std::vector<std::string>{"s:1:2"}));
  EXPECT_EQ(pr.size, 40.0);
  EXPECT_EQ(pr.b_ground, "ground,low vegetation");
  const Assess s = record_of<Assess>("assess suggest a b");
  EXPECT_EQ(std::get<Suggest>(s.subcommand).count, 12u);
  EXPECT_EQ(std::get<Suggest>(s.subcommand).tile, 40.0);
  const Assess sc = record_of<Assess>("assess score x.copc.laz y.copc.laz");
  EXPECT_EQ(std::get<Score>(sc.subcommand).files.size(), 2u);
}

TEST(CliRecords, IndexAndThreads) {
  const Cli cli = cli_of(words("index a b --threads +3"));
  EXPECT_EQ(cli.threads, uint64_t{3});
  const Index& i = std::get<Index>(cli.subcommand);
  EXPECT_EQ(i.span, 128u);
  EXPECT_EQ(i.max_memory_gb, 4.0);
  EXPECT_EQ(cli_of(words("--threads 0 index a b")).threads, uint64_t{0});
  EXPECT_FALSE(cli_of(words("index a b")).threads);
  EXPECT_EQ(std::get<Index>(cli_of(words("index a b --span 4294967295")).subcommand).span,
            4294967295u);
}

TEST(CliRecords, DefaultsAreRenderedOnceAsTheirShortestText) {
  EXPECT_EQ(default_f64("test.pull", 0.0845), "0.0845");
  EXPECT_EQ(default_f64("test.four", 4.0), "4");
  // The first rendering stays for the process.
  EXPECT_EQ(&default_f64("test.four", 4.0), &default_f64("test.four", 5.0));
  EXPECT_EQ(default_f64("test.four", 5.0), "4");
}

TEST(CliRecords, ConversionErrorsUseTheTopLevelUsage) {
  CommandDef root = build_cli_command();
  Matches empty;
  auto r = subcommand_from_matches(root, empty);
  ASSERT_TRUE(std::holds_alternative<ConversionError>(r));
  EXPECT_EQ(std::get<ConversionError>(r).message,
            "a subcommand is required but one was not provided");
  Matches missing;
  missing.subcommand = "thin";
  missing.sub = std::make_unique<Matches>();
  auto m = subcommand_from_matches(root, missing);
  EXPECT_EQ(std::get<ConversionError>(m).message,
            "the following required argument was not provided: src");
  Matches strange;
  strange.subcommand = "thinner";
  strange.sub = std::make_unique<Matches>();
  EXPECT_EQ(std::get<ConversionError>(subcommand_from_matches(root, strange)).message,
            "the subcommand 'thinner' wasn't recognized");
}

}  // namespace
}  // namespace ferlo::cli::test
