#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

#include "base/files.hpp"
#include "base/report.hpp"
#include "base/text.hpp"

namespace ferlo {
namespace {

TEST(ShortestDecimal, PrintsPlainRoundTripDigits) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {2.0, "2"},         {0.1, "0.1"},          {-0.35, "-0.35"},
      {1e20, "100000000000000000000"},          {1e-7, "0.0000001"},
      {0.00001, "0.00001"}, {123456.789, "123456.789"}, {0.0, "0"},
      {-0.0, "-0"},       {1.0 / 3, "0.3333333333333333"},

      {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {inf, "inf"}, {-inf, "-inf"},
  };
  // The smallest subnormal: 323 zeros after the point, then its one digit.
  EXPECT_EQ(shortest_decimal(5e-324), "0." + std::string(323, '0') + "5");
  for (const Case& c : cases) {
    EXPECT_EQ(shortest_decimal(c.v), c.text) << c.text;
    EXPECT_EQ(format("{}", c.v), c.text);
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
  EXPECT_EQ(refuse_overwrite_text("o.las"), "refusing to overwrite a file that already exists:\n  o.las");
  EXPECT_EQ(same_input_output_text("o.las"), "o.las is both the input and the output");
}

}  // namespace
}  // namespace ferlo
