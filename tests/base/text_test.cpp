/*
 * Pins the exact wording of the text helpers: numbers in plain, exponent and fixed form, counts,
 * times, report lines, error texts and escaped control characters. Several tests are tables whose
 * rows pair an input with its expected text, and a loop compares whole strings. The "{}"
 * placeholder is checked beside the plain number functions because they must agree on the digits.
 * The tests share no state, so their order does not matter.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

#include "base/files.hpp"
#include "base/report.hpp"

namespace ferlo {
namespace {

// Digits stop as soon as they read back as the same double, and no exponent is used at any size:
// 1.0 / 3 takes sixteen 3s. Negative zero keeps its sign here, while fixed_decimal drops it.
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
      // The placeholder turns 1e20 into "1e20", as the next test pins, so that row would fail
      // here.
      EXPECT_EQ(format("{}", c.v), c.text);
    }
  }
}

// A value no survey number comes near, such as a refused 1e308 or 1e-320, prints its shortest
// digits with an exponent, as it was typed, not some 300 digits; every other value prints as a
// plain decimal.
TEST(PlainNumber, ExponentOnlyBeyondFifteenDigitsOrZeros) {
  const double inf = std::numeric_limits<double>::infinity();
  // The rows straddle both limits: 999999999999999 is plain but 1e15 has an exponent, and 1e-15 is
  // plain but 9.99e-16 has one. Zero is below the lower limit yet stays plain, so a bare test of
  // magnitude would get it wrong.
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
    // NaN is unequal to itself, so the comparison below would fail even after a correct read. The
    // infinities are not skipped: read_decimal has to accept "inf" and "-inf".
    if (c.v != c.v) continue;
    const std::optional<double> back = read_decimal(c.text);
    ASSERT_TRUE(back) << c.text;
    // -0.0 and 0.0 compare equal, so only the text comparison above pins the sign of zero.
    EXPECT_EQ(*back, c.v) << c.text;
  }
}

// The exponent has no plus sign and no padding zeros: 0.0025 gives "2.5e-3", where printf would
// write e-03. Zero has no leading digit to scale by and is written "0e0".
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

// The requested places count only below 1e15; from there on they are ignored and the shortest
// exponent form is used. Tiny values get no such treatment: 1e-320 at 3 places simply rounds to
// "0.000".
TEST(FixedDecimal, DecimalsUpToFifteenDigitsThenTheShortestExponent) {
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
  for (const Case& c : cases) EXPECT_EQ(fixed_decimal(c.v, c.places), c.text) << c.text;
}

// The largest uint64_t stands for a count that ran past the type, so it must not read as exact;
// one less is still printed as an ordinary number.
TEST(CountText, SaysMoreThanTheLargestCount) {
  EXPECT_EQ(count_text(0), "0");
  EXPECT_EQ(count_text(18446744073709551614ull), "18446744073709551614");
  EXPECT_EQ(count_text(std::numeric_limits<uint64_t>::max()), "more than 18446744073709551615");
}

TEST(Format, PrecisionSignAndWidthFollowThePlaceholder) {
  EXPECT_EQ(format("{:.1f}", 2.25), "2.2");  // binary 2.25 is exact: round half to even
  EXPECT_EQ(format("{:+.3f}", 2.5), "+2.500");
  EXPECT_EQ(format("{:+.3f}", -0.35), "-0.350");
  // The plus flag gives zero a sign too.
  EXPECT_EQ(format("{:+.3f}", 0.0), "+0.000");
  // "3.14" takes four of the eight columns, so four spaces go in front; the bar shows where the
  // field ends.
  EXPECT_EQ(format("{:>8.2f}|", 3.14159), "    3.14|");
  EXPECT_EQ(format("{:<6}|", 7), "7     |");
  // Values that are not finite ignore the precision and keep the spelling the "{}" placeholder
  // uses.
  EXPECT_EQ(format("{:.2f}", std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(format("{:.2f}", -std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(format("{} points", uint64_t{1000001}), "1000001 points");
  EXPECT_EQ(format("{} and {}", 1.5f, 2.0), "1.5 and 2");
}

TEST(Report, LinesAndTookLine) {
  std::string r;
  push_report_line(r, "wrote out.las");
  push_report_line(r, report_line("points", "12"));
  // push_report_line adds the newline itself. The label is indented by two and padded to 16
  // columns, so "points" is followed by ten spaces and values line up.
  EXPECT_EQ(r, "wrote out.las\n  points          12\n");
  const std::string took = format_took_line(2'000'000, 0.5);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The rate is 2,000,000 points / 0.5 s = 4.00 M pts/s.
  EXPECT_EQ(took.rfind("  took            0.5 s  (4.00 M pts/s, ", 0), 0u) << took;
  // The thread count is not among the arguments, so only the words after it are checked.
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

// The sign has to be settled after rounding: at 3 decimals -0.0004 becomes "0.000", while
// -0.0005001 rounds away from zero and keeps its minus.
TEST(FixedDecimal, NoMinusSignBeforeAZero) {
  struct Case {
    double v;
    int decimals;
    const char* text;
  } cases[] = {
      {-0.0, 3, "0.000"},
      {-0.0004, 3, "0.000"},
      {-0.0005001, 3, "-0.001"},
      {0.0, 0, "0"},
      {-0.4, 0, "0"},
      {-0.6, 0, "-1"},
      {849085.2000000001, 3, "849085.200"},
      {1521180.14, 2, "1521180.14"},
      {-98436.0, 3, "-98436.000"},
      {std::numeric_limits<double>::quiet_NaN(), 2, "NaN"},
      {-std::numeric_limits<double>::infinity(), 2, "-inf"},
      {1e308, 3, "1e308"},
      {999999999999999.0, 3, "999999999999999.000"},
  };
  for (const Case& c : cases) EXPECT_EQ(fixed_decimal(c.v, c.decimals), c.text) << c.text;
}

// The result follows the place of the first nonzero digit, so 0.0025 gives 3 although it is
// written with four decimals. Scales of 1 and above give 0, and 1e-12 stops at the cap of 9.
TEST(ScaleDecimals, TheDigitsAScaleCarries) {
  EXPECT_EQ(scale_decimals(0.001), 3);
  EXPECT_EQ(scale_decimals(0.01), 2);
  EXPECT_EQ(scale_decimals(0.0025), 3);
  EXPECT_EQ(scale_decimals(1), 0);
  EXPECT_EQ(scale_decimals(10), 0);
  EXPECT_EQ(scale_decimals(1e-12), 9);
  // Zero, negative and NaN scales have no usable magnitude and fall back to 3.
  EXPECT_EQ(scale_decimals(0), 3);
  EXPECT_EQ(scale_decimals(-0.01), 3);
  EXPECT_EQ(scale_decimals(std::numeric_limits<double>::quiet_NaN()), 3);
}

TEST(QuantityText, SingularForOne) {
  EXPECT_EQ(quantity_text(0, "node", "nodes"), "0 nodes");
  EXPECT_EQ(quantity_text(1, "node", "nodes"), "1 node");
  EXPECT_EQ(quantity_text(2, "level", "levels"), "2 levels");
}

TEST(UtcTimeText, SecondsAsDateAndTime) {
  EXPECT_EQ(utc_time_text(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(utc_time_text(1798438437), "2026-12-28 06:13:57 UTC");
  EXPECT_EQ(utc_time_text(1700000001), "2023-11-14 22:13:21 UTC");
  // Negative times must round down to the earlier day: -1 is second 86399 of the day before the
  // epoch. Division that truncates toward zero would pick 1970-01-01.
  EXPECT_EQ(utc_time_text(-1), "1969-12-31 23:59:59 UTC");
  // 2000 is divisible by 400, so it has a leap day despite being a century year.
  EXPECT_EQ(utc_time_text(951782400), "2000-02-29 00:00:00 UTC");
  EXPECT_EQ(utc_time_text(253402300799), "9999-12-31 23:59:59 UTC");
  EXPECT_EQ(utc_time_text(-62167219200), "0000-01-01 00:00:00 UTC");
  // Beyond the years a date is written in: the seconds themselves.
  EXPECT_EQ(utc_time_text(253402300800), "253402300800");
  // The minimum has no positive counterpart in int64_t, so printing it by negating first would
  // overflow.
  EXPECT_EQ(utc_time_text(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

// Control characters are escaped as the desktop's messages quote a text: \t, \r, \n, and
// \u{hex} for the rest of C0, DEL and C1; bytes that are not UTF-8 become U+FFFD.
TEST(PrintableText, ControlCharactersEscaped) {
  struct Case {
    // Inputs are std::string so that one can hold a NUL, given with an explicit length. The Thai
    // row contains the bytes 0x99 and 0x84, which are C1 values only when taken singly, so the
    // check must work on decoded characters.
    std::string in, out, kept_layout, quoted;
  } cases[] = {
      {"WGS 84 / UTM zone 47N", "WGS 84 / UTM zone 47N", "WGS 84 / UTM zone 47N",
       "\"WGS 84 / UTM zone 47N\""},
      {"a\x1b[2Jb", "a\\u{1b}[2Jb", "a\\u{1b}[2Jb", "\"a\\u{1b}[2Jb\""},
      {std::string("\x01\x7f\0z", 4), "\\u{1}\\u{7f}\\u{0}z", "\\u{1}\\u{7f}\\u{0}z",
       "\"\\u{1}\\u{7f}\\u{0}z\""},
      {"t\tr\rn\n", "t\\tr\\rn\\n", "t\tr\\rn\n", "\"t\\tr\\rn\\n\""},
      // C1 controls (U+0080 to U+009F, here the CSI U+009B), but not the letters after them.
      {"x\xc2\x9b"
       "1m\xc2\xa0\xc3\xa9",
       "x\\u{9b}1m\xc2\xa0\xc3\xa9", "x\\u{9b}1m\xc2\xa0\xc3\xa9",
       "\"x\\u{9b}1m\xc2\xa0\xc3\xa9\""},
      {"bad \xff byte", "bad \xef\xbf\xbd byte", "bad \xef\xbf\xbd byte",
       "\"bad \xef\xbf\xbd byte\""},
      {"q\"b\\", "q\"b\\", "q\"b\\", "\"q\\\"b\\\\\""},
      {"\xe0\xb8\x99\xe0\xb8\x84\xe0\xb8\xa3", "\xe0\xb8\x99\xe0\xb8\x84\xe0\xb8\xa3",
       "\xe0\xb8\x99\xe0\xb8\x84\xe0\xb8\xa3", "\"\xe0\xb8\x99\xe0\xb8\x84\xe0\xb8\xa3\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable_text(c.in), c.out) << c.out;
    // With true, tab and newline pass through as layout, but a carriage return is still escaped.
    EXPECT_EQ(printable_text(c.in, true), c.kept_layout) << c.kept_layout;
    // Quoting also escapes the quote mark and the backslash. That keeps a typed backslash followed
    // by t distinct from a real tab, which printable_text shows alike.
    EXPECT_EQ(quoted_text(c.in), c.quoted) << c.quoted;
  }
}

}  // namespace
}  // namespace ferlo
