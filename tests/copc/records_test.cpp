/*
 * Checks how point records are mapped to the COPC output formats 6, 7 and 8 and converted field by
 * field. copc_output_format works out a layout from the input format and record length, or returns
 * an error, and extend_point_record then uses that layout to fill an output record. Output buffers
 * are sized by hand to the layout's output length, so the two must change together.
 */
#include "copc/records.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "base/bytes.hpp"

namespace ferlo {
namespace {

TEST(CopcOutputFormat, MapsEveryFormatAndRefusesWaveforms) {
  struct Case {
    uint8_t in;
    uint16_t length;
    uint8_t out;
    uint16_t out_length;
    bool as_is;
    int gps;
    int colour;
  };
  // Extra bytes are carried over on top of the new base size: format 3 has 34 bytes, so length 61
  // means 27 extra and 36 + 27 = 63 out. The gps and colour offsets refer to the input record,
  // with -1 for a field the format lacks.
  const Case cases[] = {{0, 20, 6, 30, false, -1, -1}, {1, 28, 6, 30, false, 20, -1},
                        {2, 26, 7, 36, false, -1, 20}, {3, 34, 7, 36, false, 20, 28},
                        {3, 61, 7, 63, false, 20, 28}, {6, 30, 6, 30, true, 22, -1},
                        {7, 38, 7, 38, true, 22, 30},  {8, 41, 8, 41, true, 22, 30}};
  for (const Case& c : cases) {
    // Widened to int because a uint8_t would be streamed as a character.
    SCOPED_TRACE(int{c.in});
    auto l = copc_output_format(c.in, c.length);
    ASSERT_TRUE(l.ok()) << l.error();
    EXPECT_EQ(l->output_format, c.out);
    EXPECT_EQ(l->output_record_length, c.out_length);
    EXPECT_EQ(l->copy_as_is, c.as_is);
    EXPECT_EQ(l->gps_time_at, c.gps);
    EXPECT_EQ(l->colour_at, c.colour);
    EXPECT_EQ(l->input_format, c.in);
  }
  for (uint8_t f : {4, 5, 9, 10}) {
    auto l = copc_output_format(f, 100);
    ASSERT_FALSE(l.ok());
    EXPECT_EQ(l.error(), "point format " + std::to_string(f) +
                             " carries waveform data.\n  COPC allows only formats 6, 7 and 8, and "
                             "none of them has\n  anywhere to put it, so indexing this file would "
                             "drop the\n  waveforms without saying so. Refused instead.");
  }
  // Extra bytes that would not fit a LAS record once the fields grow.
  auto big = copc_output_format(0, 65535);
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().find("65545 bytes"), std::string::npos) << big.error();
}

TEST(ExtendPointRecord, ConvertsLegacyFieldsAndCopiesNewOnes) {
  // Format 3 with 2 extra bytes: every field distinct.
  auto l = copc_output_format(3, 36);
  ASSERT_TRUE(l.ok());
  uint8_t in[36];
  // Distinct byte values make a field copied from the wrong offset show up.
  for (int i = 0; i < 36; ++i) in[i] = static_cast<uint8_t>(i + 1);
  in[14] = 0b11'010'011;               // edge, scan dir, 2 returns, return 3
  in[15] = 0b101'10110;                // withheld, key-point clear, synthetic; class 22
  in[16] = static_cast<uint8_t>(-90);  // scan angle rank
  const double gps = 123456.789;
  std::memcpy(in + 20, &gps, 8);
  uint8_t out[38];
  extend_point_record(*l, in, out);
  EXPECT_EQ(std::memcmp(out, in, 14), 0);
  EXPECT_EQ(out[14], 0x23);          // return 3 in bits 0-3, 2 returns in bits 4-7
  // The old class byte is split: its flags move to the low bits here, synthetic in bit 0 and
  // withheld in bit 2, and the class gets a whole byte of its own at 16.
  EXPECT_EQ(out[15], 0b11'000'101);  // edge, scan dir; withheld, synthetic
  EXPECT_EQ(out[16], 22);
  EXPECT_EQ(out[17], in[17]);
  // The new field counts steps of 0.006 degrees: -90 / 0.006 = -15000.
  EXPECT_EQ(load_le<int16_t>(out + 18), -15000);
  EXPECT_EQ(std::memcmp(out + 20, in + 18, 2), 0);
  EXPECT_EQ(load_le<double>(out + 22), gps);
  // Colour moves from 28 to 30 and the two extra bytes from 34 to 36, behind the wider fixed part.
  EXPECT_EQ(std::memcmp(out + 30, in + 28, 6), 0);
  EXPECT_EQ(std::memcmp(out + 36, in + 34, 2), 0);

  // Format 0: no GPS time (0.0), no colour.
  auto l0 = copc_output_format(0, 20);
  ASSERT_TRUE(l0.ok());
  uint8_t out0[30];
  // The filler makes sure that the zero time read below was written by the call and not left over
  // in the buffer.
  std::memset(out0, 0xEE, sizeof out0);
  extend_point_record(*l0, in, out0);
  EXPECT_EQ(load_le<double>(out0 + 22), 0.0);

  // Formats 6 to 8 are copied byte for byte.
  auto l7 = copc_output_format(7, 36);
  ASSERT_TRUE(l7.ok());
  uint8_t out7[36];
  extend_point_record(*l7, in, out7);
  EXPECT_EQ(std::memcmp(out7, in, 36), 0);
}

TEST(ScanAngleFromRank, ScalesAndRoundsHalfAwayFromZero) {
  // One degree is 166.67 steps and rounds to 167, and -1 mirrors it at -167. Both ends of int8_t
  // are covered, and -21333 still fits the 16-bit result.
  const std::pair<int8_t, int16_t> cases[] = {{-90, -15000}, {45, 7500},   {0, 0},        {1, 167},
                                              {-1, -167},    {127, 21167}, {-128, -21333}};
  for (auto [rank, want] : cases) EXPECT_EQ(scan_angle_from_rank(rank), want) << int{rank};
}

}  // namespace
}  // namespace ferlo
