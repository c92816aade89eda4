// Reading angles as users type them and printing them as degrees, minutes and seconds.
#include "angle/angle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ferlo {
namespace {

// The fields must add up as degrees + minutes/60 + seconds/3600 within 1e-12: 13°45'22.68"N gives
// 13 + 0.75 + 0.0063 = 13.7563.
TEST(ParseAngle, ReadsEveryWrittenForm) {
  struct Case {
    std::string text;
    double degrees;
  };
  // The e in 1.5e1 is an exponent, but one that ends the text, as in 100D 31 22.8 e, is the
  // eastern hemisphere.
  const std::vector<Case> cases = {
      {"13°45'22.68\"N", 13.7563},
      {"13 45 22.68", 13.7563},
      {"  13.7563  ", 13.7563},
      {"100.5W", -100.5},
      {"-100.5", -100.5},
      {"-100.5W", 100.5},  // the sign and the hemisphere each flip it
      {"-10S", 10},
      {"+10 s", -10},
      {"13:45", 13.75},
      {"13,5", 13 + 5.0 / 60},  // degrees and minutes, not a decimal comma
      {"100d31'22.8\"", 100 + 31.0 / 60 + 22.8 / 3600},
      {"100D 31 22.8 e", 100 + 31.0 / 60 + 22.8 / 3600},
      {"13\u02B945\u02BA", 13.75},
      {"13\u203245\u2033 n", 13.75},
      {"1.5e1", 15},
      {"0 59 59.9999", 59.0 / 60 + 59.9999 / 3600},
      {"400", 400},  // no upper bound here; callers check ranges
      {"- 7", -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<double> r = parse_angle(c.text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NEAR(*r, c.degrees, 1e-12);
  }
}

TEST(ParseAngle, RefusesWhatIsNoAngle) {
  struct Case {
    std::string text, error;
  };
  // Minutes and seconds must stay below 60: 59.9999 seconds is read above, 60 is refused and
  // quoted alone. Other unreadable text is quoted whole, such as a sign on a later field or 1e999,
  // which is too large for a double.
  const std::vector<Case> cases = {
      {"", "empty"},
      {" \t ", "empty"},
      {"13 60", "60 is not a number of minutes"},
      {"13 5 60", "60 is not a number of seconds"},
      {"13 5 75.5", "75.5 is not a number of seconds"},
      {"1 2 3 4", "cannot read 1 2 3 4 as an angle"},
      {"N", "cannot read N as an angle"},
      {"abc", "cannot read abc as an angle"},
      {"13 -5", "cannot read 13 -5 as an angle"},
      {"inf", "cannot read inf as an angle"},
      {"nan", "cannot read nan as an angle"},
      {"1e999", "cannot read 1e999 as an angle"},
      {"13..5", "cannot read 13..5 as an angle"},
      {"°", "cannot read ° as an angle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<double> r = parse_angle(c.text);
    ASSERT_FALSE(r.ok()) << *r;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(FormatDms, PrintsDegreesMinutesSecondsWithCarry) {
  struct Case {
    double degrees;
    std::string text;
  };
  // The carry depends on the rounded seconds: 59.99999999 is 59°59'59.999964", which rounds to
  // 60.0000 seconds and so has to print as 60°, not as 59°59'60.0000". The minus of -0.5 must
  // survive although its whole degrees are 0.
  const std::vector<Case> cases = {
      {13.7563, "13°45'22.6800\""},
      {-0.5, "-0°30'00.0000\""},
      {0, "0°00'00.0000\""},
      {59.99999999, "60°00'00.0000\""},  // the carry reaches the degrees
      {13.746, "13°44'45.6000\""},
      {100.52333333333333, "100°31'24.0000\""},
      {-100.5, "-100°30'00.0000\""},
      {1.0 / 3600 * 59.99996, "0°01'00.0000\""},  // rounded seconds reach 60
      {12.85, "12°51'00.0000\""},
      {0.1, "0°06'00.0000\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    EXPECT_EQ(format_dms(c.degrees), c.text);
  }
}

TEST(FormatDms, ReadsBackWithinATenThousandthOfASecond) {
  for (double d = -180; d <= 180; d += 0.0173) {
    const Result<double> back = parse_angle(format_dms(d));
    ASSERT_TRUE(back.ok()) << format_dms(d) << ": " << back.error();
    // Printing four decimals of a second loses at most 0.00005 seconds; dividing by 3600 turns
    // that into degrees.
    EXPECT_NEAR(*back, d, 0.00005 / 3600) << format_dms(d);
  }
}

}  // namespace
}  // namespace ferlo
