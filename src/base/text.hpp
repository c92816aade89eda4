// Number and text formatting shared by every message and report.
//
// A plain "{}" holding a double prints the shortest decimal that reads back as the same
// value, without an exponent and never with a trailing ".0"; NaN prints as "NaN" and the
// infinities as "inf" and "-inf". Only a value no survey number comes near, whose decimal
// would run to more than 15 digits before the point or 15 zeros after it, prints its shortest
// digits in exponent form instead (see plain_number). Placeholders with a precision, sign or width
// behave as {fmt} does, but for the spelling of non-finite values.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ferlo {

// Shortest round-trip decimal of `v` without exponent ("2", "0.1", "-1234567.25").
std::string shortest_decimal(double v);

// Shortest round-trip digits of `v` in exponent form: the mantissa, "e" and the exponent
// without padding or "+" ("1e0", "2.5e-3", "-4.656612873077393e-10").
std::string shortest_exponent(double v);

// A double as a plain "{}" prints it: shortest_decimal, but shortest_exponent for a magnitude
// of 1e15 or more, or below 1e-15 (not 0), so that a refused 1e308 or 1e-320 reads as it was
// typed rather than as some 300 digits.
std::string plain_number(double v);

// A count as a message says it: its digits, but "more than 18446744073709551615" for the
// largest count, which a count worked out past 64 bits is saturated to.
std::string count_text(uint64_t n);

// "line 3", "lines 3 and 7", "lines 3, 7, 12 ... (40 lines in all)": the first few line
// numbers of a file's skipped lines, so that a run of damaged bytes does not make a message of
// hundreds of numbers.
std::string line_numbers_text(const std::vector<size_t>& numbers);

// `v` with `decimals` digits after the point, as "{:.Nf}" prints it, except that a value that
// rounds to zero shows no minus sign ("0.000", never "-0.000"), and a value of 1e15 or more,
// or one that is not finite, reads as plain_number spells it.
std::string fixed_decimal(double v, int decimals);

// The digits after the point that a coordinate stored at `scale` carries: the smallest d with
// scale x 10^d >= 1, from 0 to 9; 3 for a scale that is no positive finite number.
int scale_decimals(double scale);

// "1 node", "2 nodes": the count and the noun that agrees with it.
std::string quantity_text(uint64_t n, std::string_view one, std::string_view many);

// Whole seconds since 1970-01-01 UTC as "2026-12-28 07:45:18 UTC"; a time outside the years
// 0 to 9999 stays its number of seconds.
std::string utc_time_text(int64_t seconds);

// A text as it may go to a terminal or a log: tab, carriage return and line feed as \t, \r and
// \n, every other control character (C0, DEL and C1) as \u{hex}, and each byte that is not
// UTF-8 as U+FFFD. With `keep_layout` line feeds and tabs stay as they are (a report's own
// lines and columns), and only the characters that can move or command a terminal are escaped.
std::string printable_text(std::string_view text, bool keep_layout = false);

// The text in double quotes, a backslash before a double quote or a backslash inside it, and
// its control characters escaped as printable_text does.
std::string quoted_text(std::string_view text);

// A decimal number with an optional leading "+"; none unless the whole text is the number.
std::optional<double> read_decimal(std::string_view s);

// A double as the project prints it; wrap() turns every float argument into one.
struct Num {
  double v;
};

template <class T>
constexpr decltype(auto) wrap_arg(const T& a) {
  if constexpr (std::is_floating_point_v<T>) {
    return Num{static_cast<double>(a)};
  } else {
    return (a);
  }
}

template <class T>
using wrapped_t = std::remove_cvref_t<decltype(wrap_arg(std::declval<const T&>()))>;

// fmt::format with the project's rules for floating-point values.
template <class... Args>
std::string format(fmt::format_string<wrapped_t<Args>...> f, const Args&... args) {
  return fmt::vformat(fmt::string_view(f), fmt::make_format_args(wrap_arg(args)...));
}

}  // namespace ferlo

template <>
struct fmt::formatter<ferlo::Num> {
  fmt::formatter<double> inner;
  bool plain = true;

  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    plain = (it == ctx.end() || *it == '}');
    return inner.parse(ctx);
  }

  template <class Ctx>
  auto format(ferlo::Num n, Ctx& ctx) const {
    if (plain) {
      std::string s = ferlo::plain_number(n.v);
      return std::copy(s.begin(), s.end(), ctx.out());
    }
    if (n.v != n.v) {
      // {fmt} spells not-a-number in lower case; the project's texts say "NaN".
      fmt::memory_buffer buf;
      fmt::format_context::iterator out(buf);
      fmt::basic_format_context<decltype(out), char> sub(out, {});
      inner.format(n.v, sub);
      std::string s(buf.data(), buf.size());
      if (auto at = s.find("nan"); at != std::string::npos) s.replace(at, 3, "NaN");
      return std::copy(s.begin(), s.end(), ctx.out());
    }
    return inner.format(n.v, ctx);
  }
};
