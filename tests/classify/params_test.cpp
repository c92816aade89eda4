// The classification parameter checks: their order, their texts and their limits.
#include "classify/params.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace ferlo {
namespace {

// Exercises the parameter checks of the classifier by breaking a record that is known to pass and
// comparing the exact refusal text. A builder supplies the passing record, a helper turns the
// check's status into one string, and the tests change single fields, several fields at once, or
// values at the edge of a range. Because a check stops at its first failure, the expected texts
// pin the order of the checks as well as their wording. The last two tests call the class clash
// check and the TIN settings check directly, without a full record.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The command line's defaults with every optional part switched on and no two roles sharing
// a class: a record that passes every check.
ClassifyParams full_params() {
  // The seven written classes are distinct: other 1, ground 2, vegetation 3, 4 and 5, building 6,
  // noise 7. The tests rely on this, since a change to one class must produce exactly one known
  // clash. Every optional part is set, so tests may use the arrow on any of them without checking
  // first.
  ClassifyParams p;
  p.tin = TinSettings{20, 8, 0.5, 60};
  p.despike = 3;
  p.noise = Noise{3, 7};
  p.vegetation = VegetationBands{0.5, 2, 3, 4, 5};
  p.buildings = BuildingSettings{1, 0.15, 10, 1.5, 4, 6};
  p.overhang = OverhangSettings{1, 0.5, 2};
  p.ignore_classes = {7};
  p.csf = CsfSettings{0.1, 0.0845, 500, Scene::Relief, false};
  p.cloth_resolution = 1;
  p.max_ram_gb = 12;
  p.other_class = 1;
  p.ground_class = 2;
  return p;
}

// Folds acceptance and refusal into one string, so a single comparison covers both. The
// parentheses keep the accepted marker distinct from the refusal texts, and error() is read only
// from a failed status.
std::string error_of(const ClassifyParams& p) {
  const Status st = check_classify_params(p);
  return st.ok() ? std::string("(accepted)") : st.error();
}

TEST(CheckClassifyParams, AcceptsTheDefaultsWithEveryPartOn) {
  EXPECT_EQ(error_of(full_params()), "(accepted)");
  // Only the cloth settings, the resolution and the memory ceiling are filled in here; the rest
  // keeps what default construction gives, which must pass too.
  ClassifyParams bare;
  bare.csf = CsfSettings{0.1, 0.0845, 500, Scene::Relief, false};
  bare.cloth_resolution = 1;
  bare.max_ram_gb = 12;
  EXPECT_EQ(error_of(bare), "(accepted)");
}

// One row of the refusal table: a label for failure output, an edit that spoils a passing record,
// and the complete text expected back.
struct Refusal {
  const char* what;
  std::function<void(ClassifyParams&)> change;
  const char* text;
};

TEST(CheckClassifyParams, EachCheckRefusesWithItsText) {
  // NaN and infinity get rows of their own because simple comparisons miss them: NaN <= 0 is
  // false, and infinity is greater than 0, so a check that only looked for values at or below zero
  // would accept both.
  const Refusal cases[] = {
      {"resolution 0", [](ClassifyParams& p) { p.cloth_resolution = 0; },
       "cloth resolution must be positive, not 0"},
      {"resolution NaN", [](ClassifyParams& p) { p.cloth_resolution = kNaN; },
       "cloth resolution must be positive, not NaN"},
      {"resolution inf", [](ClassifyParams& p) { p.cloth_resolution = kInf; },
       "cloth resolution must be positive, not inf"},
      {"threshold -0.1", [](ClassifyParams& p) { p.csf.threshold = -0.1; },
       "threshold must be positive, not -0.1"},
      {"iterations 0", [](ClassifyParams& p) { p.csf.iterations = 0; },
       "iterations must be at least 1"},
      {"tin structure", [](ClassifyParams& p) { p.tin->structure = 0; },
       "structure size must be positive, not 0"},
      {"tin angle 90", [](ClassifyParams& p) { p.tin->angle = 90; },
       "iteration angle must be between 0 and 90 degrees, not 90"},
      {"tin angle NaN", [](ClassifyParams& p) { p.tin->angle = kNaN; },
       "iteration angle must be between 0 and 90 degrees, not NaN"},
      {"tin distance", [](ClassifyParams& p) { p.tin->distance = -1; },
       "iteration distance must be positive, not -1"},
      {"tin rounds", [](ClassifyParams& p) { p.tin->max_rounds = 0; },
       "iterations must be at least 1"},
      {"despike 0", [](ClassifyParams& p) { p.despike = 0; },
       "despike depth must be positive, not 0"},
      {"despike inf", [](ClassifyParams& p) { p.despike = kInf; },
       "despike depth must be positive, not inf"},
      {"memory 0", [](ClassifyParams& p) { p.max_ram_gb = 0; },
       "0 is not a memory ceiling in gigabytes"},
      {"memory NaN", [](ClassifyParams& p) { p.max_ram_gb = kNaN; },
       "NaN is not a memory ceiling in gigabytes"},
      {"noise margin NaN", [](ClassifyParams& p) { p.noise->margin = kNaN; },
       "the noise margin must be a finite number, not NaN"},
      {"noise margin inf", [](ClassifyParams& p) { p.noise->margin = kInf; },
       "the noise margin must be a finite number, not inf"},
      {"noise margin -inf", [](ClassifyParams& p) { p.noise->margin = -kInf; },
       "the noise margin must be a finite number, not -inf"},
      {"noise margin below", [](ClassifyParams& p) { p.noise->margin = 0.05; },
       "the noise margin (0.05) must be at least the ground threshold (0.1), or a point could "
       "be both"},
      {"low/medium 0", [](ClassifyParams& p) { p.vegetation->low_high = 0; },
       "the low/medium vegetation height must be positive, not 0"},
      {"medium equal", [](ClassifyParams& p) { p.vegetation->medium_high = 0.5; },
       "the medium/high vegetation height (0.5) must be greater than the low/medium one (0.5)"},
      {"medium inf", [](ClassifyParams& p) { p.vegetation->medium_high = kInf; },
       "the medium/high vegetation height (inf) must be greater than the low/medium one (0.5)"},
      {"building cell", [](ClassifyParams& p) { p.buildings->cell = -2; },
       "building cell size must be positive, not -2"},
      {"flatness", [](ClassifyParams& p) { p.buildings->flatness = -0.5; },
       "building flatness must not be negative, not -0.5"},
      {"flatness NaN", [](ClassifyParams& p) { p.buildings->flatness = kNaN; },
       "building flatness must not be negative, not NaN"},
      {"min area", [](ClassifyParams& p) { p.buildings->min_area = 0; },
       "the minimum building area must be positive, not 0"},
      {"min height", [](ClassifyParams& p) { p.buildings->min_height = -0.5; },
       "the minimum building height must not be negative, not -0.5"},
      {"building memory", [](ClassifyParams& p) { p.buildings->max_ram_gb = -4; },
       "-4 is not a memory ceiling in gigabytes"},
      {"overhang height", [](ClassifyParams& p) { p.overhang->height = 0; },
       "overhang height must be positive, not 0"},
      {"overhang cell", [](ClassifyParams& p) { p.overhang->cell = kNaN; },
       "overhang cell size must be positive, not NaN"},
      {"overhang memory", [](ClassifyParams& p) { p.overhang->max_ram_gb = kInf; },
       "inf is not a memory ceiling in gigabytes"},
      {"ground and other", [](ClassifyParams& p) { p.other_class = 2; },
       "ground and everything else cannot both be class 2"},
      {"noise and building", [](ClassifyParams& p) { p.buildings->class_ = 7; },
       "noise and building cannot both be class 7"},
      {"vegetation alike",
       [](ClassifyParams& p) {
         // With low vegetation at 3 as well, all three bands now share a class. The pair reported
         // is the first in role order, low with medium.
         p.vegetation->medium_class = 3;
         p.vegetation->high_class = 3;
       },
       "low vegetation and medium vegetation cannot both be class 3"},
      {"ground and building", [](ClassifyParams& p) { p.buildings->class_ = 2; },
       "ground and building cannot both be class 2"},
  };
  for (const Refusal& c : cases) {
    // Each case starts from a fresh record, so no earlier edit can cause or hide the refusal being
    // tested.
    ClassifyParams p = full_params();
    c.change(p);
    EXPECT_EQ(error_of(p), c.text) << c.what;
  }
}

TEST(CheckClassifyParams, ReportsOnlyTheFirstFailureInStepOrder) {
  ClassifyParams p = full_params();
  // Three faults at once. Repairing the resolution brings up the threshold next, while the bad
  // memory ceiling stays unreported behind both.
  p.cloth_resolution = 0;
  p.csf.threshold = 0;
  p.max_ram_gb = -1;
  EXPECT_EQ(error_of(p), "cloth resolution must be positive, not 0");
  p.cloth_resolution = 1;
  EXPECT_EQ(error_of(p), "threshold must be positive, not 0");
  // Zero iterations are refused before the TIN settings, also when the TIN is chosen.
  p = full_params();
  // The cloth iterations and the TIN rounds share one refusal text. The TIN rounds are still 60
  // here, so the text can only come from the cloth iterations.
  p.csf.iterations = 0;
  p.tin->angle = 95;
  EXPECT_EQ(error_of(p), "iterations must be at least 1");
  // Despike comes before the memory ceiling, the ceiling before the noise margin.
  p = full_params();
  p.despike = -1;
  p.max_ram_gb = 0;
  EXPECT_EQ(error_of(p), "despike depth must be positive, not -1");
  p.despike = 3;
  // A margin of 0 is below the threshold of 0.1 and would be refused by itself, so seeing the
  // memory text proves the order.
  p.noise->margin = 0;
  EXPECT_EQ(error_of(p), "0 is not a memory ceiling in gigabytes");
  // The class clash is the last check.
  p = full_params();
  p.other_class = 2;
  p.overhang->cell = 0;
  EXPECT_EQ(error_of(p), "overhang cell size must be positive, not 0");
}

TEST(CheckClassifyParams, AcceptsTheValuesAtTheEdgesOfEachRange) {
  ClassifyParams p = full_params();
  p.noise->margin = p.csf.threshold;  // equal is enough
  EXPECT_EQ(error_of(p), "(accepted)");
  // The margin has no upper bound short of infinity.
  p.noise->margin = 1e300;
  EXPECT_EQ(error_of(p), "(accepted)");
  p = full_params();
  p.buildings->flatness = 0;
  // Negative zero is not less than zero, so it counts as not negative.
  p.buildings->min_height = -0.0;
  EXPECT_EQ(error_of(p), "(accepted)");
  p = full_params();
  p.tin->angle = 89.9;
  // The smallest length held to full precision; below it (a subnormal) no cloud can use it.
  p.cloth_resolution = std::numeric_limits<double>::min();
  // The largest 32-bit count passes: iterations have a lower limit only.
  p.csf.iterations = std::numeric_limits<uint32_t>::max();
  p.max_ram_gb = 1e300;
  EXPECT_EQ(error_of(p), "(accepted)");
  // This is the smallest subnormal double. It is greater than zero, yet it gets the same text as
  // zero.
  p.cloth_resolution = 5e-324;
  EXPECT_EQ(error_of(p), "cloth resolution must be positive, not 5e-324");
  p.cloth_resolution = 1;
  // Half the smallest normal double is subnormal, so the threshold is held to the same floor as
  // the resolution.
  p.csf.threshold = std::numeric_limits<double>::min() / 2;
  EXPECT_EQ(error_of(p), "threshold must be positive, not 1.1125369292536007e-308");
  // A ground class of 40 is for the driver to judge against the file's point format.
  p = full_params();
  p.ground_class = 40;
  EXPECT_EQ(error_of(p), "(accepted)");
}

TEST(CheckClassifyParams, AbsentPartsAreNotChecked) {
  ClassifyParams p = full_params();
  // All seven optional members are emptied, leaving ground as the only role with a class.
  p.tin.reset();
  p.despike.reset();
  p.noise.reset();
  p.vegetation.reset();
  p.buildings.reset();
  p.overhang.reset();
  p.other_class.reset();
  EXPECT_EQ(error_of(p), "(accepted)");
  // Without other_class, the ground may share a class with nothing it could clash with.
  p.ground_class = 1;
  EXPECT_EQ(error_of(p), "(accepted)");
}

TEST(CheckClassClash, NamesTheEarlierRoleFirstAndIgnoresIgnoredClasses) {
  EXPECT_TRUE(check_class_clash({}).ok());
  EXPECT_TRUE(check_class_clash({{"ground", 2}}).ok());
  EXPECT_TRUE(check_class_clash({{"ground", 2}, {"noise", 7}, {"building", 6}}).ok());
  // Two clashes compete. Going through the list and comparing each role with those before it would
  // meet b and c first, at the third entry; pairing a with every later role first finds a and d.
  const Status st = check_class_clash({{"a", 1}, {"b", 3}, {"c", 3}, {"d", 1}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "a and d cannot both be class 1");  // the first role's pairs first
  // Ignored classes are no role: ignoring class 2 while writing ground 2 is no clash.
  ClassifyParams p = full_params();
  // These are the classes written for ground, building, noise and everything else, so each would
  // clash if ignored classes counted as roles.
  p.ignore_classes = {2, 6, 7, 1};
  EXPECT_EQ(error_of(p), "(accepted)");
  // The refusal names the clash, not the size of the number: roles are compared by value, even at
  // 200.
  p.noise->class_ = 200;
  p.buildings->class_ = 200;
  EXPECT_EQ(error_of(p), "noise and building cannot both be class 200");
}

TEST(CheckPtdParams, ChecksTheTinSettingsInOrder) {
  EXPECT_TRUE(check_ptd_params(TinSettings{20, 8, 0.5, 60}).ok());
  // Tiny positive values and a single round pass, so the lower limits are bare positivity and one
  // round.
  EXPECT_TRUE(check_ptd_params(TinSettings{1e-9, 1e-9, 1e-9, 1}).ok());
  // All four settings are bad, and only the first is named.
  const Status all_bad = check_ptd_params(TinSettings{kNaN, -1, 0, 0});
  ASSERT_FALSE(all_bad.ok());
  EXPECT_EQ(all_bad.error(), "structure size must be positive, not NaN");
  // Distance and rounds are bad too, so this shows the angle is judged before them.
  EXPECT_EQ(check_ptd_params(TinSettings{20, kInf, 0, 0}).error(),
            "iteration angle must be between 0 and 90 degrees, not inf");
  // Zero is excluded just as 90 is: the range is open at both ends.
  EXPECT_EQ(check_ptd_params(TinSettings{20, 0, 0.5, 60}).error(),
            "iteration angle must be between 0 and 90 degrees, not 0");
  EXPECT_EQ(check_ptd_params(TinSettings{20, 8, kInf, 60}).error(),
            "iteration distance must be positive, not inf");
  EXPECT_EQ(check_ptd_params(TinSettings{20, 8, 0.5, 0}).error(), "iterations must be at least 1");
}

}  // namespace
}  // namespace ferlo
