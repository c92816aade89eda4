// Value readers of the parser and the small constructors of argument definitions.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "base/text.hpp"
#include "main/argparse.hpp"

namespace ferlo::cli {

namespace {

// Builds argument definitions and turns the texts given for them into checked values. option, flag
// and positional fill an ArgDef; read_value picks a reader by its type and returns either a Value,
// which also keeps the original text, or a ValueError. The number readers hold the whole text to a
// grammar, so no accepted number leaves unread characters behind. arg_display writes the same
// definition as help and usage lines show it.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string dashed(std::string s) {
  for (char& c : s) c = c == '_' ? '-' : c;
  return s;
}

// Refuses an empty text too, which is how is_float_text turns down "1e", an exponent without
// digits.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The decimal grammar of a 64-bit float: sign, digits with an optional fraction, an optional
// exponent, or the words inf, infinity and nan in any case. No blanks, no hexadecimal.
bool is_float_text(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (iequals(s, "inf") || iequals(s, "infinity") || iequals(s, "nan")) return true;
  size_t i = 0, digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  // Digits may be missing on one side of the point but not on both: "5." and ".5" pass, while "."
  // leaves the count at 0.
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!all_digits(s.substr(i))) return false;
    return true;
  }
  return i == s.size();
}

// Unsigned decimal with an optional leading plus sign.
std::variant<uint64_t, ValueError> read_u64(std::string_view s) {
  if (s.empty()) return ValueError{"cannot parse integer from empty string"};
  std::string_view digits = s[0] == '+' ? s.substr(1) : s;
  if (!all_digits(digits)) return ValueError{"invalid digit found in string"};
  uint64_t v = 0;
  for (char c : digits) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since v * 10 + d would wrap round silently. At v =
    // 1844674407370955161 a last digit of 5 still gives the largest value, while 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10)
      return ValueError{"number too large to fit in target type"};
    v = v * 10 + d;
  }
  return v;
}

// A bounded integer: read as a signed number first, so that "-1" is reported as out of range.
std::variant<uint64_t, ValueError> read_ranged(std::string_view s, uint64_t max) {
  const bool negative = !s.empty() && s[0] == '-';
  auto r = read_u64(negative ? s.substr(1) : s);
  // read_u64 takes a leading plus, so without this test "-+5" would pass as a number with two
  // signs.
  if (negative && !s.substr(1).empty() && s[1] == '+')
    r = ValueError{"invalid digit found in string"};
  if (auto* e = std::get_if<ValueError>(&r)) return *e;
  const uint64_t v = std::get<uint64_t>(r);
  // "-0" is accepted as 0; other negative numbers fall through to the range error, which shows
  // them with their sign.
  if (negative && v == 0) return uint64_t{0};
  if (negative || v > max) {
    return ValueError{ferlo::format("{}{} is not in 0..={}", negative ? "-" : "", v, max)};
  }
  return v;
}

}  // namespace

std::variant<double, ValueError> read_f64(const std::string& text) {
  if (!is_float_text(text)) return ValueError{"invalid float literal"};
  // strtod gives infinity on overflow and the nearest subnormal or zero on underflow, which is
  // the reading wanted; the grammar check above already refused what strtod would also take.
  return std::strtod(text.c_str(), nullptr);
}

ArgDef& ArgDef::with_value_names(std::vector<std::string> names) {
  // The count has to be read before the next line moves the names away.
  min_values = max_values = names.size();
  value_names = std::move(names);
  return *this;
}

ArgDef option(std::string id, ValueType type) {
  ArgDef a;
  // Both names are made from id before it is moved: "max_index_gb" gives --max-index-gb and the
  // value name MAX_INDEX_GB.
  a.long_name = dashed(id);
  a.value_names = {upper(id)};
  a.id = std::move(id);
  a.type = type;
  return a;
}

ArgDef flag(std::string id) {
  ArgDef a = option(std::move(id), ValueType::Flag);
  a.value_names.clear();
  a.min_values = a.max_values = 0;
  return a;
}

ArgDef positional(std::string value_name, ValueType type) {
  ArgDef a;
  a.id = lower(value_name);
  a.value_names = {std::move(value_name)};
  a.type = type;
  a.positional = true;
  return a;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = c;
    if (c >= 0x80) {
      if ((c >> 5) == 0x6)
        n = 1, cp = c & 0x1F;
      else if ((c >> 4) == 0xE)
        n = 2, cp = c & 0x0F;
      else if ((c >> 3) == 0x1E)
        n = 3, cp = c & 0x07;
      else
        return false;
    }
    // A lead byte that announces more bytes than are left is refused here, before the loop below
    // would read past the end.
    if (n > 0 && i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point that needs n continuation bytes. The bytes C0 80 decode to 0, which
    // is below 0x80 and so refused as an overlong form; surrogates and values above 0x10FFFF are
    // refused as well.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Tells "-5" and "-.5" from an option. The character after the dash must be a digit or a point, so
// "-inf" does not count as a number here, although read_f64 accepts it.
bool looks_like_negative_number(std::string_view s) {
  if (s.size() < 2 || s[0] != '-') return false;
  const char c = s[1];
  if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.')) return false;
  return is_float_text(s.substr(1));
}

std::variant<Value, ValueError> read_value(const ArgDef& arg, const std::string& text) {
  Value v;
  v.type = arg.type;
  v.text = text;
  // A word that is not UTF-8 matches no value of an enumeration, and gets the same refusal
  // (with the list of possible values) as any other word outside it.
  if (arg.type != ValueType::Path && arg.type != ValueType::Enum && !is_valid_utf8(text)) {
    return ValueError{"invalid UTF-8 was detected in the value"};
  }
  switch (arg.type) {
    case ValueType::Path:
    case ValueType::Text:
    case ValueType::Flag:
      return v;
    case ValueType::F64: {
      auto r = read_f64(text);
      if (auto* e = std::get_if<ValueError>(&r)) return *e;
      v.f64 = std::get<double>(r);
      return v;
    }
    case ValueType::U8:
    case ValueType::U32:
    case ValueType::U64: {
      const uint64_t max = arg.type == ValueType::U8    ? 255
                           : arg.type == ValueType::U32 ? 4294967295ull
                                                        : 0;
      // A U64 goes straight to read_u64 and has no use for `max`; there "-1" is an invalid digit,
      // while for U8 and U32 it is out of range.
      auto r = arg.type == ValueType::U64 ? read_u64(text) : read_ranged(text, max);
      if (auto* e = std::get_if<ValueError>(&r)) return *e;
      v.uint = std::get<uint64_t>(r);
      return v;
    }
    case ValueType::Enum:
      for (size_t i = 0; i < arg.possible.size(); ++i) {
        if (arg.possible[i].name == text) {
          // The value handed on is the position in `possible`, so that list has to keep the order
          // of the enumeration it stands for. The comparison is exact, case included.
          v.uint = i;
          return v;
        }
      }
      return ValueError{};
  }
  return ValueError{"unknown value type"};
}

std::string arg_display(const ArgDef& arg) {
  std::string s;
  if (!arg.positional) s = "--" + arg.long_name;
  const size_t shown = std::max<size_t>(arg.min_values, 1);
  const bool optional_pos = arg.positional && (!arg.required || arg.min_values == 0);
  for (size_t i = 0; i < arg.value_names.size() || (arg.positional && i < shown); ++i) {
    // When more values are required than there are names, the last name is repeated: a required
    // positional FILE with a minimum of 2 shows as "<FILE> <FILE>", followed by "..." if it may
    // take more.
    const std::string& name = arg.value_names[std::min(i, arg.value_names.size() - 1)];
    if (!s.empty()) s += ' ';
    s += optional_pos ? "[" + name + "]" : "<" + name + ">";
    if (arg.positional && i + 1 >= shown) break;
  }
  if (arg.positional && arg.max_values > shown) s += "...";
  return s;
}

}  // namespace ferlo::cli
