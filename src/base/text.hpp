// Number and text formatting shared by every message and report.
//
// A plain "{}" holding a double prints the shortest decimal that reads back as the same
// value, never with an exponent and never with a trailing ".0"; NaN prints as "NaN" and
// the infinities as "inf" and "-inf". Placeholders with a precision, sign or width behave
// as {fmt} does, but for the spelling of non-finite values.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace ferlo {

// Shortest round-trip decimal of `v` without exponent ("2", "0.1", "-1234567.25").
std::string shortest_decimal(double v);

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
  return fmt::vformat(f.get(), fmt::make_format_args(wrap_arg(args)...));
}

}  // namespace ferlo

template <>
struct fmt::formatter<ferlo::Num> {
  fmt::formatter<double> inner;
  fmt::formatter<std::string_view> text;
  bool plain = true;

  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    plain = (it == ctx.end() || *it == '}');
    // Parse the same spec twice so a width/alignment also applies to "NaN"/"inf".
    auto probe = ctx;
    text.parse(probe);
    return inner.parse(ctx);
  }

  template <class Ctx>
  auto format(ferlo::Num n, Ctx& ctx) const {
    if (n.v != n.v) return text.format(std::string_view("NaN"), ctx);
    if (n.v == __builtin_inf()) return text.format(std::string_view("inf"), ctx);
    if (n.v == -__builtin_inf()) return text.format(std::string_view("-inf"), ctx);
    if (plain) {
      std::string s = ferlo::shortest_decimal(n.v);
      return fmt::format_to(ctx.out(), "{}", s);
    }
    return inner.format(n.v, ctx);
  }
};
