/*
 * Turns typed text into class numbers and class numbers into labels. parse_class_list cuts the
 * text into items and gives each to parse_class, which tries a number first and then
 * class_by_name; that looks for an exact alias before it accepts the beginning of a name. Failures
 * carry a text meant for the person typing.
 */
#include "classes/classes.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "base/unicode.hpp"

namespace ferlo {
namespace {

// Asked once class_number has refused the text, so that "256" or "-1" gets the range message
// instead of a failed name search.
bool only_digits_and_signs(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-'; });
}

// A decimal 0-255 with an optional leading "+"; leading zeros are fine.
std::optional<uint8_t> class_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so v never passes 2559 and a long run of digits cannot overflow it.
    if (v > 255) return std::nullopt;
  }
  return static_cast<uint8_t>(v);
}

std::optional<uint8_t> alias_class(std::string_view lower) {
  for (const ClassAlias& a : CLASS_ALIASES) {
    if (a.alias == lower) return a.number;
  }
  return std::nullopt;
}

// Whether the name, in lower case, begins with the lower-case text. The names are ASCII, so
// the full name as printed (with "LAS" in capitals) also matches.
bool name_starts_with(std::string_view name, std::string_view lower) {
  if (lower.size() > name.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    const char c = name[i];
    const char folded = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (folded != lower[i]) return false;
  }
  return true;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

Result<uint8_t> class_by_name(std::string_view typed) {
  const std::string lower = unicode_lower(typed);
  if (lower == "any" || lower == "all") {
    return make_error("\"any\" is not one class; leave the field blank for any class");
  }
  // An exact alias wins at once, even if it also begins several names and would be ambiguous
  // below.
  if (auto c = alias_class(lower)) return *c;
  std::vector<ClassName> matches;
  for (const ClassName& e : CLASS_NAMES) {
    if (name_starts_with(e.name, lower)) matches.push_back(e);
  }
  if (matches.size() == 1) return matches.front().number;
  if (matches.empty()) {
    return make_error(ferlo::format(
        "{} is not a class name or number. Try a number 0-255, or one of: ground, "
        "unclassified, building, water, road, low vegetation, medium vegetation, high "
        "vegetation, noise",
        typed));
  }
  return make_error(
      ferlo::format("{} matches {} classes: {}. Be more specific, or give the number.", typed,
                    matches.size(), join(class_labels(matches), ", ")));
}

}  // namespace

std::string class_label(uint8_t c) {
  // The number serves as the index, so CLASS_NAMES must be in number order from 0 without gaps.
  if (c < CLASS_NAMES.size()) return ferlo::format("{} ({})", c, CLASS_NAMES[c].name);
  if (c < 64) return ferlo::format("{} (reserved)", c);
  return ferlo::format("{} (user defined)", c);
}

std::vector<std::string> class_labels(std::span<const ClassName> entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const ClassName& e : entries) out.push_back(class_label(e.number));
  return out;
}

Result<uint8_t> parse_class(std::string_view text) {
  const std::string_view t = trim_unicode_white(text);
  if (t.empty()) return make_error("a class cannot be blank");
  if (auto c = class_number(t)) return *c;
  if (only_digits_and_signs(t)) {
    return make_error(ferlo::format("{} is not a class number: they run 0 to 255", t));
  }
  return class_by_name(t);
}

// Keeps the order of first mention and drops repeats and empty items: "6,,2;6" gives 6, 2.
Result<std::optional<std::vector<uint8_t>>> parse_class_list(std::string_view text) {
  std::string_view rest = trim_unicode_white(text);
  std::vector<uint8_t> classes;
  while (!rest.empty()) {
    const size_t cut = rest.find_first_of(",;");
    const std::string_view item = rest.substr(0, cut);
    // The npos case needs its own branch: npos + 1 wraps to 0, which would leave rest unchanged
    // and the loop endless.
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (trim_unicode_white(item).empty()) continue;
    FERLO_ASSIGN(const uint8_t c, parse_class(item));
    if (std::find(classes.begin(), classes.end(), c) == classes.end()) classes.push_back(c);
  }
  // Blank text, or separators alone, gives an empty optional, so a list that is present has at
  // least one class.
  if (classes.empty()) return std::optional<std::vector<uint8_t>>{};
  return std::optional<std::vector<uint8_t>>{std::move(classes)};
}

}  // namespace ferlo
