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

// `v` as "{:.Nf}" prints it with `places` decimals, but in plain_number's exponent form where
// that decimal would run to more than 15 digits before the point: a damaged header's 1e308
// reads as "1e308", not as 309 digits.
std::string fixed_text(double v, int places);

// A count as a message says it: its digits, but "more than 18446744073709551615" for the
// largest count, which a count worked out past 64 bits is saturated to.
std::string count_text(uint64_t n);

// "line 3", "lines 3 and 7", "lines 3, 7, 12 ... (40 lines in all)": the first few line
// numbers of a file's skipped lines, so that a run of damaged bytes does not make a message of
// hundreds of numbers.
std::string line_numbers_text(const std::vector<size_t>& numbers);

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
