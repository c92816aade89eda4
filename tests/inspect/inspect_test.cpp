// Header inspection: what a header declares, from its records alone.
#include "inspect/inspect.hpp"

#include <gtest/gtest.h>

#include "lasio/reader.hpp"
#include "support/crs_fixture.hpp"

namespace ferlo {
namespace {

using test::bytes_of;
using test::crs_vlr;
using test::header_with;
using test::key_directory;

// The all-NUL record in the first list carries no text, so the search must pass over it and take
// the WKT from the second list instead of stopping at the first record with id 2112.
TEST(InspectHeader, WktSearchSkipsUnusableRecords) {
  const std::vector<uint8_t> nuls(40, 0);
  auto s = inspect_header(
      header_with({crs_vlr(2112, nuls)}, {crs_vlr(2112, bytes_of("PROJCS[\"E\"]"))}));
  EXPECT_EQ(s.wkt, "PROJCS[\"E\"]");
  EXPECT_EQ(wkt_crs_name(s), "E");
  EXPECT_FALSE(s.has_geotiff_keys);
  // A math transform is no CRS.
  s = inspect_header(header_with({crs_vlr(2111, bytes_of("FITTED_CS[\"m\"]"))}));
  EXPECT_EQ(s.wkt, std::nullopt);
  // Invalid UTF-8 is decoded lossily, not dropped.
  s = inspect_header(header_with({crs_vlr(2112, {'P', 'R', '"', 0xC3, 0x28, '"', 0, 0})}));
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte: 0xC3 alone becomes U+FFFD
  // (EF BF BD), the "(" survives, and the two trailing NULs are cut.
  EXPECT_EQ(s.wkt, "PR\"\xEF\xBF\xBD(\"");
  EXPECT_EQ(wkt_crs_name(s), "\xEF\xBF\xBD(");
  s = inspect_header(header_with({crs_vlr(2112, bytes_of("no name"))}));
  EXPECT_EQ(wkt_crs_name(s), std::nullopt);
}

TEST(InspectHeader, ProjectedCodeFromTheKeyDirectory) {
  // `code` is compared only when `found` is true; the 0 in the other rows is a filler.
  struct Case {
    std::vector<uint8_t> directory;
    bool found;
    uint16_t code;
  };
  auto dir = [](std::vector<std::array<uint16_t, 4>> keys, int declared = -1) {
    return key_directory(keys, declared);
  };
  // Each entry is four 16-bit words, so dropping two bytes takes away the value word of key 3072,
  // the 32647 itself.
  std::vector<uint8_t> cut = dir({{1024, 0, 1, 1}, {3072, 0, 1, 32647}});
  cut.resize(cut.size() - 2);  // the second entry is no longer whole
  // An entry reads key, location, count, value. Location 0 means the value sits in the entry
  // itself, so 32767 and even 0 come back as found codes, unfiltered.
  const std::vector<Case> cases = {
      {dir({{1024, 0, 1, 1}, {3072, 0, 1, 32647}}), true, 32647},
      {dir({{3072, 0, 1, 32767}}), true, 32767},
      {dir({{3072, 0, 1, 0}}), true, 0},
      {dir({{3072, 34736, 1, 0}}), false, 0},                      // stored in the doubles: no code
      {dir({{3072, 34737, 5, 0}}), false, 0},                      // in the ASCII values
      {dir({{1024, 0, 1, 1}, {3072, 0, 1, 26915}}, 1), false, 0},  // beyond the declared count
      {dir({{3072, 0, 1, 26915}}, 400), true, 26915},              // announces more than it holds
      {cut, false, 0},
      {{1, 0, 1, 0, 0}, false, 0},  // shorter than the four header words
      {{}, false, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto s = inspect_header(header_with({crs_vlr(34735, cases[i].directory)}));
    // The presence of a directory record is enough for this flag, even when it is empty or too
    // short to hold a key.
    EXPECT_TRUE(s.has_geotiff_keys);
    EXPECT_EQ(s.wkt, std::nullopt);
    EXPECT_EQ(s.epsg_found, cases[i].found);
    if (cases[i].found) {
      EXPECT_EQ(s.epsg_code, cases[i].code);
    }
  }
  // The first directory with the key decides; one without it leaves the search open.
  auto s = inspect_header(header_with(
      {crs_vlr(34735, dir({{1024, 0, 1, 1}})), crs_vlr(34735, dir({{3072, 0, 1, 2154}}))},
      {crs_vlr(34735, dir({{3072, 0, 1, 9999}}))}));
  EXPECT_EQ(s.epsg_code, 2154);
  // Double or ASCII records alone count as keys.
  EXPECT_TRUE(inspect_header(header_with({crs_vlr(34736, {})})).has_geotiff_keys);
  EXPECT_TRUE(inspect_header(header_with({}, {crs_vlr(34737, bytes_of("a|"))})).has_geotiff_keys);
}

TEST(InspectHeader, VerticalDatumAndNameOfTheWkt) {
  const std::string wkt = vertical_datum_wkt(
      R"(PROJCS["WGS 84 / UTM zone 47N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]]]])",
      VerticalDatum::Msl, "TGM2017");
  // Round trip: the label "TGM2017" given to the WKT builder comes back as "TGM2017 height", and
  // the compound's name joins the horizontal and vertical names with " + ".
  auto s = inspect_header(header_with({crs_vlr(2112, bytes_of(wkt))}));
  EXPECT_EQ(s.vertical_datum, VerticalDatum::Msl);
  EXPECT_EQ(s.vertical_name, "TGM2017 height");
  EXPECT_EQ(wkt_crs_name(s), "WGS 84 / UTM zone 47N + TGM2017 height");
  s = inspect_header(
      header_with({crs_vlr(2112, bytes_of(R"(PROJCS["p",SPHEROID["ellipsoid"]])"))}));
  // The word "ellipsoid" names a spheroid here, in a purely horizontal system, and must not be
  // taken for a vertical datum.
  EXPECT_EQ(s.vertical_datum, std::nullopt);
  EXPECT_EQ(s.vertical_name, std::nullopt);
}

TEST(InspectHeader, FormatFactsTextsAndDate) {
  LasHeader h = header_with({});
  h.point_format = 8;
  // Format 8 has a 38-byte base record; the other 3 bytes are the extra bytes.
  h.record_length = 38 + 3;
  h.extra_bytes = 3;
  h.system_identifier = "  scanner ";
  h.generating_software = "\tferlo\n";
  // Day 253 of a common year: August ends on day 243, so this is 10 September.
  h.creation_date = CreationDate{253, 2015};
  // Larger than 32 bits can hold, so a narrowed count would show.
  h.point_count = 12345678901ull;
  auto s = inspect_header(h);
  EXPECT_EQ(s.version, "1.4");
  EXPECT_EQ(s.point_format, 8);
  EXPECT_TRUE(s.has_colour);
  EXPECT_TRUE(s.has_gps_time);
  EXPECT_EQ(s.extra_bytes, 3);
  EXPECT_EQ(s.system_identifier, "scanner");
  EXPECT_EQ(s.generating_software, "ferlo");
  EXPECT_EQ(s.created, "2015-09-10");
  EXPECT_EQ(s.point_count, 12345678901ull);

  const std::vector<std::tuple<uint8_t, bool, bool>> formats = {
      {0, false, false}, {1, false, true}, {2, true, false}, {3, true, true},  {4, false, true},
      {5, true, true},   {6, false, true}, {7, true, true},  {9, false, true}, {10, true, true}};
  // Only the format number changes while the record length stays 41, so both flags must follow
  // from the number alone.
  for (auto [f, colour, gps] : formats) {
    h.point_format = f;
    s = inspect_header(h);
    EXPECT_EQ(s.has_colour, colour) << int(f);
    EXPECT_EQ(s.has_gps_time, gps) << int(f);
  }
  // Day 366 exists in 2024 but not in 2023, and day 60 of 2000 is 29 February because 2000 is a
  // leap year; impossible days give no date.
  const std::vector<std::pair<CreationDate, std::optional<std::string>>> dates = {
      {{1, 2024}, "2024-01-01"}, {{366, 2024}, "2024-12-31"}, {{366, 2023}, std::nullopt},
      {{0, 2023}, std::nullopt}, {{60, 2000}, "2000-02-29"},  {{65535, 2020}, std::nullopt}};
  for (const auto& [d, text] : dates) {
    h.creation_date = d;
    EXPECT_EQ(inspect_header(h).created, text) << d.day_of_year << " " << d.year;
  }
  h.creation_date.reset();
  EXPECT_EQ(inspect_header(h).created, std::nullopt);
}

}  // namespace
}  // namespace ferlo
