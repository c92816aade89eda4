#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

#include "base/files.hpp"
#include "base/report.hpp"

namespace ferlo {
namespace {

TEST(ShortestDecimal, PrintsPlainRoundTripDigits) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {2.0, "2"},
      {0.1, "0.1"},
      {-0.35, "-0.35"},
      {1e20, "100000000000000000000"},
      {1e-7, "0.0000001"},
      {0.00001, "0.00001"},
      {123456.789, "123456.789"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0 / 3, "0.3333333333333333"},

      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  // The smallest subnormal: 323 zeros after the point, then its one digit.
  EXPECT_EQ(shortest_decimal(5e-324), "0." + std::string(323, '0') + "5");
  for (const Case& c : cases) {
    EXPECT_EQ(shortest_decimal(c.v), c.text) << c.text;
    // A plain placeholder lays out the same digits, but for the values far beyond any survey
    // number (below).
    if (c.v != 1e20) {
      EXPECT_EQ(format("{}", c.v), c.text);
    }
  }
}

// A value no survey number comes near, such as a refused 1e308 or 1e-320, prints its shortest
// digits with an exponent, as it was typed, not some 300 digits; every other value prints as a
// plain decimal.
TEST(PlainNumber, ExponentOnlyBeyondFifteenDigitsOrZeros) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {1e308, "1e308"},
      {-1e308, "-1e308"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {1e-320, "1e-320"},
      {5e-324, "5e-324"},
      {-2.5e-300, "-2.5e-300"},
      {1e20, "1e20"},
      {1e15, "1e15"},
      {1.5e15, "1.5e15"},
      {9.99e-16, "9.99e-16"},
      // Ordinary values, and those at the edges, stay plain.
      {999999999999999.0, "999999999999999"},
      {123456789012.25, "123456789012.25"},
      {1e-15, "0.000000000000001"},
      {1e-7, "0.0000001"},
      {0.00001, "0.00001"},
      {500000.0, "500000"},
      {-1610000.0, "-1610000"},
      {1.000012, "1.000012"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain_number(c.v), c.text);
    EXPECT_EQ(format("{}", c.v), c.text);
  }
  // Every text reads back as the same number.
  for (const Case& c : cases) {
    if (c.v != c.v) continue;
    const std::optional<double> back = read_decimal(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.v) << c.text;
  }
}

TEST(ShortestExponent, PrintsMantissaAndBareExponent) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {1.0, "1e0"},
      {0.0025, "2.5e-3"},
      {-123456.0, "-1.23456e5"},
      {1.0 / 3, "3.333333333333333e-1"},
      {1e-300, "1e-300"},
      {0.0, "0e0"},
  };
  for (const Case& c : cases) EXPECT_EQ(shortest_exponent(c.v), c.text) << c.text;
}

TEST(FixedText, DecimalsUpToFifteenDigitsThenTheShortestExponent) {
  struct Case {
    double v;
    int places;
    const char* text;
  } cases[] = {
      {661000.25, 3, "661000.250"},
      {-0.35, 3, "-0.350"},
      {21474836.47, 0, "21474836"},
      {999999999999999.9, 1, "999999999999999.9"},
      {1e15, 3, "1e15"},
      {1e308, 3, "1e308"},
      {-2.5e300, 0, "-2.5e300"},
      {1e-320, 3, "0.000"},
      {std::numeric_limits<double>::infinity(), 0, "inf"},
      {std::numeric_limits<double>::quiet_NaN(), 3, "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(fixed_text(c.v, c.places), c.text) << c.text;
}

TEST(CountText, SaysMoreThanTheLargestCount) {
  EXPECT_EQ(count_text(0), "0");
  EXPECT_EQ(count_text(18446744073709551614ull), "18446744073709551614");
  EXPECT_EQ(count_text(std::numeric_limits<uint64_t>::max()), "more than 18446744073709551615");
}

TEST(Format, PrecisionSignAndWidthFollowThePlaceholder) {
  EXPECT_EQ(format("{:.1f}", 2.25), "2.2");  // binary 2.25 is exact: round half to even
  EXPECT_EQ(format("{:+.3f}", 2.5), "+2.500");
  EXPECT_EQ(format("{:+.3f}", -0.35), "-0.350");
  EXPECT_EQ(format("{:+.3f}", 0.0), "+0.000");
  EXPECT_EQ(format("{:>8.2f}|", 3.14159), "    3.14|");
  EXPECT_EQ(format("{:<6}|", 7), "7     |");
  EXPECT_EQ(format("{:.2f}", std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(format("{:.2f}", -std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(format("{} points", uint64_t{1000001}), "1000001 points");
  EXPECT_EQ(format("{} and {}", 1.5f, 2.0), "1.5 and 2");
}

TEST(Report, LinesAndTookLine) {
  std::string r;
  push_report_line(r, "wrote out.las");
  push_report_line(r, report_line("points", "12"));
  EXPECT_EQ(r, "wrote out.las\n  points          12\n");
  const std::string took = format_took_line(2'000'000, 0.5);
  EXPECT_EQ(took.rfind("  took            0.5 s  (4.00 M pts/s, ", 0), 0u) << took;
  EXPECT_NE(took.find(" threads)"), std::string::npos);
}

TEST(ErrorTexts, ContextsAndOsErrors) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(reading_context("a.las", "boom"), "reading a.las: boom");
  EXPECT_EQ(writing_context("b.laz", "full"), "writing b.laz: full");
  EXPECT_EQ(closing_context("b.laz", "x"), "closing b.laz: x");
  EXPECT_EQ(retag_context("b.laz", "x"), "re-tagging a chunk of b.laz: x");
  EXPECT_EQ(with_path_context("c.las", "x"), "c.las: x");
  EXPECT_EQ(refuse_overwrite_text("o.las"),
            "refusing to overwrite a file that already exists:\n  o.las");
  EXPECT_EQ(same_input_output_text("o.las"), "o.las is both the input and the output");
}

}  // namespace
}  // namespace ferlo
