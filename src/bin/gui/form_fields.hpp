// The rules for reading a form's fields into a job: trimming, required texts, numbers, whole
// numbers, existing files, and the quoted form a message shows the user's text in. Every
// failure is one text naming the field.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/text.hpp"

namespace ferlo::gui {

// The most characters (UTF-16 code units) a line edit of the toolkit holds. A longer text is
// cut by the field, which would report the cut text back against the property it shows, over
// and over; so a text that may reach a field is refused where it enters the program.
inline constexpr qsizetype kFieldTextLimit = 32767;

// The text without Unicode white space at either end.
QString trim_white(const QString& text);

// A decimal floating-point number, the whole text: an optional sign, digits with an optional
// fraction and exponent, or the words inf, infinity and nan in any letter case.
std::optional<double> parse_decimal(std::string_view text);

// An unsigned decimal: an optional "+", then digits only, no more than `max`.
std::optional<uint64_t> parse_whole_number(std::string_view text, uint64_t max = UINT64_MAX);

// The field trimmed; "{name} is empty" when nothing is left.
Result<std::string> require_text(const QString& field, std::string_view name);

// The field trimmed and read as a number; "{name} is not a number: {quoted text}".
Result<double> parse_number_field(const QString& field, std::string_view name);

// A path whose metadata can be read and that is not a folder (a link to one counts as one);
// "{path} does not exist" otherwise.
Status require_existing_file(const std::string& path);

// The first line of a text (up to the first line feed, without a carriage return before it),
// cut to its first `limit` characters.
QString first_line_cut(const QString& text, qsizetype limit);

}  // namespace ferlo::gui
