/*
 * Turns the text of form fields into checked values. The field readers trim first, then parse, and
 * return either the value or an error that names the field; the two parsers work on plain UTF-8
 * and return nothing on bad input. Parsing must consume the whole text, so trailing characters
 * make a number invalid rather than being ignored.
 */
#include "bin/gui/form_fields.hpp"

#include <QList>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "base/text.hpp"
#include "base/unicode.hpp"

namespace ferlo::gui {
namespace {

// Folds ASCII letters only, and only in the first argument, so the second must already be lower
// case.
bool same_word(std::string_view s, std::string_view lower_word) {
  if (s.size() != lower_word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = (s[i] >= 'A' && s[i] <= 'Z') ? static_cast<char>(s[i] + 32) : s[i];
    if (c != lower_word[i]) return false;
  }
  return true;
}

std::string utf8_of(const QString& s) { return s.toStdString(); }

}  // namespace

QString trim_white(const QString& text) {
  const std::string utf8 = text.toStdString();
  // The result is a view into utf8, which must therefore live until the QString is built.
  const std::string_view kept = trim_unicode_white(utf8);
  return QString::fromUtf8(kept.data(), static_cast<qsizetype>(kept.size()));
}

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view v = text;
  bool negative = false;
  // The sign is taken off here because from_chars does not accept a leading plus.
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return std::nullopt;
  double d = 0;
  if (same_word(v, "inf") || same_word(v, "infinity")) {
    d = HUGE_VAL;
  } else if (same_word(v, "nan")) {
    d = std::nan("");
  } else {
    // Digits, a point and an exponent only: no second sign, no words, no hexadecimal.
    for (char c : v) {
      if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
        return std::nullopt;
      }
    }
    // Without this test "--5" would pass: from_chars would read -5, and the sign already removed
    // would turn it into 5.
    if (v.front() == '+' || v.front() == '-') return std::nullopt;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    // For "1.5.2" reading stops at the second point, short of the end, so the text is refused.
    if (end != v.data() + v.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
      // Beyond the range of a double: a negative exponent reads as zero, any other as infinity.
      const size_t e = v.find_first_of("eE");
      // from_chars leaves d unchanged when out of range, so it is set here: "1e-400" gives 0 and
      // "1e400" gives infinity.
      d = (e != std::string_view::npos && e + 1 < v.size() && v[e + 1] == '-') ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc()) {
      return std::nullopt;
    }
  }
  return negative ? -d : d;
}

std::optional<uint64_t> parse_whole_number(std::string_view text, uint64_t max) {
  std::string_view v = text;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // A value of 2^64 or more is reported as out of range and refused, not wrapped or clamped.
  if (ec != std::errc() || end != v.data() + v.size() || n > max) return std::nullopt;
  return n;
}

Result<std::string> require_text(const QString& field, std::string_view name) {
  std::string text = utf8_of(trim_white(field));
  if (text.empty()) return make_error(ferlo::format("{} is empty", name));
  return text;
}

Result<double> parse_number_field(const QString& field, std::string_view name) {
  const std::string text = utf8_of(trim_white(field));
  // The words inf and nan also succeed here, so a caller that needs a finite number must check for
  // that.
  if (auto d = parse_decimal(text)) return *d;
  return make_error(ferlo::format("{} is not a number: {}", name, quoted_text(text)));
}

Status require_existing_file(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st)) {
    return make_error(ferlo::format("{} does not exist", path));
  }
  return ok_status();
}

QString first_line_cut(const QString& text, qsizetype limit) {
  QString line = text.left(text.indexOf(u'\n') < 0 ? text.size() : text.indexOf(u'\n'));
  if (line.endsWith(u'\r')) line.chop(1);
  // Characters, not UTF-16 units: a pair of surrogates counts once.
  const QList<uint> chars = line.toUcs4();
  if (chars.size() <= limit) return line;
  // With a limit of 2, a letter followed by an emoji is kept whole, although it takes three UTF-16
  // units.
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), limit);
}

}  // namespace ferlo::gui
