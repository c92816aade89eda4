// Resolving CRS arguments and checking PROJ strings.
#include "crs/resolve.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ferlo {
namespace {

// Pins down what a CRS argument turns into: its label, name, PROJ string and WKT, or the exact
// text of the error. The Resolve tests go through resolve_crs with zones, catalogue codes, live
// presets and plain PROJ strings. The CheckProjString tests take the steps behind it one by one,
// first the rewriting of the parameters and then the demand that PROJ can build the system. The
// last test covers the folding of names and the search for similar provinces. Messages are mostly
// compared whole, so a change of wording has to be made here too.
const std::string kCatalogueMiss =
    " is not in the built-in catalogue -- this binary carries no CRS database.\nSearch what is "
    "available with `ferlo crs <text>`, or pass a PROJ string instead.";

class Resolve : public ::testing::Test {
 protected:
  // Runs before each TEST_F, so that nothing found through a home directory can change the outcome
  // from one account to the next.
  void SetUp() override {
    ::unsetenv("USERPROFILE");
    ::unsetenv("HOME");
  }
};

TEST_F(Resolve, ProvinceZones) {
  struct Case {
    std::string arg, label, name;
  };
  // A zone answers to its code and to its province name, whatever the separators: fold_name turns
  // both th.cm_n and TH-CM-N into thcmn. The label always comes back in the catalogue's spelling.
  const std::vector<Case> cases = {
      {"ldp:th.cm_n", "ldp:Chiang Mai North", "TH-LDP Chiang Mai North (TM)"},
      {"LDP:TH-CM-N", "ldp:Chiang Mai North", "TH-LDP Chiang Mai North (TM)"},
      {"Ldp:Chiang-Mai North", "ldp:Chiang Mai North", "TH-LDP Chiang Mai North (TM)"},
      {"ldp:nan", "ldp:Nan", "TH-LDP Nan (TM)"},
      {"  ldp: Rayong \t", "ldp:Rayong", "TH-LDP Rayong (LCC)"},
      {"ldp:GREATERBKK", "ldp:GreaterBKK", "TH-LDP GreaterBKK (TM)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    auto r = resolve_crs(c.arg);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->label, c.label);
    EXPECT_EQ(r->name, c.name);
    ASSERT_TRUE(r->wkt);
    // rfind from position 0 can match only at the start, so this asks for a prefix.
    EXPECT_EQ(r->wkt->rfind("PROJCS[\"TH-LDP ", 0), 0u);
  }
  auto rayong = resolve_crs("ldp:Rayong");
  // Compared as text, so the number of decimals counts as well: eight for degrees, none for the
  // false origin. The single standard parallel is the latitude of origin.
  EXPECT_EQ(rayong->proj,
            "+proj=lcc +lat_1=12.85000000 +lat_0=12.85000000 +lon_0=101.43333333 +k=1.000002 "
            "+x_0=150000 +y_0=50000 +ellps=WGS84 +units=m");
  // Other mixtures of case reach the catalogue entry, which has no type in its name.
  auto mixed = resolve_crs("lDp:rayong");
  ASSERT_TRUE(mixed.ok()) << mixed.error();
  EXPECT_EQ(mixed->label, "ldp:Rayong");
  EXPECT_EQ(mixed->name, "TH-LDP Rayong");
}

TEST_F(Resolve, Failures) {
  // Each message repeats the argument trimmed but otherwise as typed. Without its colon, "ldp" is
  // looked up as a code, and "ldp: -" counts as empty because nothing is left after folding.
  // Suggestions match in both directions, so "yala province" finds Yala. The list for nakhon stops
  // at eight, with names that start with the text ahead of Phra Nakhon Si Ayutthaya, which only
  // contains it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ldp:", "empty province name"},
      {"ldp: -", "empty province name"},
      {"ldp:chiang mai",
       "no exact LDP zone for chiang mai. Did you mean: Chiang Mai Central, Chiang Mai North, "
       "Chiang Mai South?"},
      {"ldp:nakhon",
       "no exact LDP zone for nakhon. Did you mean: Nakhon Nayok, Nakhon Pathom, Nakhon Phanom, "
       "Nakhon Ratchasima North, Nakhon Ratchasima South, Nakhon Sawan, Nakhon Si Thammarat, Phra "
       "Nakhon Si Ayutthaya?"},
      {"ldp:yala province", "no exact LDP zone for yala province. Did you mean: Yala?"},
      {"ldp:Atlantis", "no LDP zone for province Atlantis. Run `ferlo zones` to list all 89."},
      {"ldp", "ldp" + kCatalogueMiss},
      {"", kCatalogueMiss},
      {"  EPSG:2154 ", "EPSG:2154" + kCatalogueMiss},
      {"+proj=utm +zone=47 +k=0.9996 +k_0=0.9996",
       "scale given twice (+k=0.9996 and +k_0=0.9996); +k, +k0 and +k_0 all set the same "
       "parameter.\n  +proj=utm +zone=47 +k=0.9996 +k_0=0.9996"},
      {"+proj=utm +zone=47 +foo=1",
       "the projection library does not implement the parameter '+foo', and would ignore it "
       "silently rather than fail.\nRefusing to transform with:\n  +proj=utm +zone=47 +foo=1"},
      {"+Proj=utm",
       "the projection library does not implement the parameter '+Proj', and would ignore it "
       "silently rather than fail.\nRefusing to transform with:\n  +Proj=utm"},
      {"+type=crs +no_defs", "no usable PROJ parameters in: +type=crs +no_defs"},
      {"+proj=longlat +b=6356752.314245",
       "+b given without +a, so the ellipsoid cannot be rewritten:\n  +proj=longlat "
       "+b=6356752.314245"},
      {"+proj=longlat +a=6378137 +b=6400000", "implausible ellipsoid: +a=6378137 +b=6400000"},
      {"+proj=longlat +a=6378137 +b=0", "implausible ellipsoid: +a=6378137 +b=0"},
      {"+proj=longlat +a=inf +b=1", "implausible ellipsoid: +a=inf +b=1"},
      {"+proj=longlat +a=6378137 +b=x1",
       "could not read +b=x1 in:\n  +proj=longlat +a=6378137 +b=x1"},
  };
  for (const auto& [arg, text] : cases) {
    SCOPED_TRACE(arg);
    auto r = resolve_crs(arg);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), text);
  }
  // Refused although PROJ's @ marks a grid as optional. Only the start and the end of the message
  // are fixed here.
  auto grid = resolve_crs("+proj=longlat +nadgrids=@BETA2007.gsb,@null");
  ASSERT_FALSE(grid.ok());
  EXPECT_EQ(grid.error().rfind("'+nadgrids' asks for a grid-based datum shift", 0), 0u);
  EXPECT_NE(grid.error().find(
                "\nRefusing to transform with:\n  +proj=longlat +nadgrids=@BETA2007.gsb,@null"),
            std::string::npos);
  // "proj=utm" is one token that does not start with "+".
  auto bare = check_proj_string("proj=utm +zone=47");
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error(),
            "PROJ parameters must start with '+', found proj=utm in:\n  proj=utm +zone=47");
}

TEST_F(Resolve, CatalogueCodesAndProjText) {
  auto utm = resolve_crs("epsg:32647");
  ASSERT_TRUE(utm.ok()) << utm.error();
  // Codes are found whatever their case, and the label takes the catalogue's spelling.
  EXPECT_EQ(utm->label, "EPSG:32647");
  EXPECT_EQ(utm->name, "WGS 84 / UTM zone 47N");
  EXPECT_EQ(utm->proj, "+proj=utm +zone=47 +datum=WGS84 +units=m");
  ASSERT_TRUE(utm->wkt);
  EXPECT_EQ(utm->wkt->rfind("PROJCS[\"WGS 84 / UTM zone 47N\"", 0), 0u);

  // A live preset resolves with its WKT, even an empty one.
  add_live_preset(
      {"my:bare", "Bare", "", "+proj=tmerc +lon_0=100 +k0=1.0001", "", CrsSource::UserPreset});
  auto bare = resolve_crs("MY:BARE");
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(bare->label, "my:bare");
  EXPECT_EQ(bare->proj, "+proj=tmerc +lon_0=100 +k=1.0001");
  // An optional that holds an empty string, not an empty optional: a preset hands on the WKT it
  // has, while plain PROJ text, below, gives nullopt.
  EXPECT_EQ(bare->wkt, std::string());
  // A bad preset fails when it is used, with the check's text.
  add_live_preset({"my:bad", "Bad", "", "+proj=tmerc +bogus", "", CrsSource::UserPreset});
  auto bad = resolve_crs("my:bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("'+bogus'"), std::string::npos);

  auto text = resolve_crs("  +proj=utm +zone=48 +south +datum=WGS84 +no_defs ");
  ASSERT_TRUE(text.ok()) << text.error();
  // Label and name keep the text as given, apart from the outer blanks; only proj is rewritten,
  // here without +no_defs.
  EXPECT_EQ(text->label, "+proj=utm +zone=48 +south +datum=WGS84 +no_defs");
  EXPECT_EQ(text->name, text->label);
  EXPECT_EQ(text->proj, "+proj=utm +zone=48 +south +datum=WGS84");
  EXPECT_EQ(text->wkt, std::nullopt);
}

TEST(CheckProjString, Rewriting) {
  // An ellipsoid given by both axes is rewritten with a flattening at the end of the string:
  // 6378137 / (6378137 - 6356752.314245) gives rf=298.2572235604902. For a sphere that division
  // would be by zero, so equal axes give +f=0. A +b without a value is left alone. Tabs, line
  // breaks and no-break spaces all separate parameters, and a lone + is dropped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"+proj=tmerc +lat_0=0.0 +lon_0=104.75000000 +k_0=1.000016 +x_0=50000 +y_0=-1610000 "
       "+ellps=WGS84 +units=m +no_defs +type=crs",
       "+proj=tmerc +lat_0=0.0 +lon_0=104.75000000 +k=1.000016 +x_0=50000 +y_0=-1610000 "
       "+ellps=WGS84 +units=m"},
      {"+proj=utm +zone=47 +datum=WGS84 +units=m +no_defs",
       "+proj=utm +zone=47 +datum=WGS84 +units=m"},
      {"+proj=tmerc +a=6378137 +b=6378137 +lon_0=99", "+proj=tmerc +a=6378137 +lon_0=99 +f=0"},
      {"+proj=longlat +a=6378137 +b=6356752.314245",
       "+proj=longlat +a=6378137 +rf=298.2572235604902"},
      // PROJ ignores "+k0" without a word: it is written as "+k" like "+k_0".
      {"+proj=tmerc +lon_0=99 +k0=0.9999", "+proj=tmerc +lon_0=99 +k=0.9999"},
      {"\t+proj=utm \u00A0 + +zone=47\n+wktext +defs=x", "+proj=utm +zone=47"},
      {"+proj=tmerc +b +a=6378137", "+proj=tmerc +b +a=6378137"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    auto r = rewrite_proj_string(in);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, out);
  }
  // Refused even though both values are 1: it is the repetition that counts, not a conflict. The
  // message names the two spellings as they were typed.
  auto twice = rewrite_proj_string("+proj=tmerc +k0=1 +k=1");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(),
            "scale given twice (+k0=1 and +k=1); +k, +k0 and +k_0 all set the same parameter.\n  "
            "+proj=tmerc +k0=1 +k=1");
}

TEST(CheckProjString, ProjMustBuildTheSystem) {
  EXPECT_TRUE(check_proj_string("+proj=utm +zone=47 +datum=WGS84").ok());
  // A zone beyond 60, an unknown projection and a string with no projection at all: each has
  // parameters that PROJ knows, so only building the system shows the fault.
  for (const char* text :
       {"+proj=utm +zone=99 +datum=WGS84", "+proj=nosuchprojection", "+ellps=WGS84"}) {
    SCOPED_TRACE(text);
    auto r = check_proj_string(text);
    ASSERT_FALSE(r.ok());
    // The start and the repeated input are fixed; the reason between them is PROJ's own wording
    // and is left open.
    EXPECT_EQ(
        r.error().rfind("the projection library cannot build a coordinate system from this PROJ "
                        "string: ",
                        0),
        0u)
        << r.error();
    EXPECT_NE(r.error().find(std::string("\n  ") + text), std::string::npos);
  }
}

TEST(FoldName, LettersAndDigitsLowerCased) {
  EXPECT_EQ(fold_name("Chiang Mai North"), "chiangmainorth");
  EXPECT_EQ(fold_name("TH.CM_N"), "thcmn");
  EXPECT_EQ(fold_name(" -._,;"), "");
  // Folding goes by Unicode characters, not bytes, so letters outside ASCII are lower-cased too.
  EXPECT_EQ(fold_name("ÄÖ-Ü 12"), "äöü12");
  EXPECT_EQ(fold_name("กรุงเทพ"), "กรงเทพ");  // Thai vowel signs are marks, not letters
  // The byte FF never occurs in UTF-8; it is dropped and the letters around it stay. The literal
  // is split because the b would otherwise be read as part of the hex escape.
  EXPECT_EQ(fold_name(std::string("a\xFF"
                                  "b")),
            "ab");
  std::vector<std::string> names;
  // The limit of 100 is far above the nine matches, so this sees the full list, one more than the
  // error message for nakhon shows.
  for (const ProvinceZone* z : similar_provinces("nakhon", 100)) names.push_back(z->province);
  EXPECT_EQ(names.size(), 9u);
  EXPECT_EQ(names.back(), "Sakon Nakhon");
}

}  // namespace
}  // namespace ferlo
