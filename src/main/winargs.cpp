// Windows command-line splitting as a pure function over UTF-16 text.
#include "main/winargs.hpp"

namespace ferlo::cli {

namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kBackslash = u'\\';

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// The lead byte takes the bits left above the six-bit continuation groups: 0xE9 becomes 0xC3 0xA9.
// Surrogate values are not singled out, so a lone one takes the three-byte branch.
void put_code_point(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The program name: quotes toggle grouping and are dropped; nothing escapes.
size_t read_program_name(std::u16string_view line, std::u16string& name) {
  bool quoted = false;
  size_t i = 0;
  for (; i < line.size(); ++i) {
    const char16_t c = line[i];
    if (c == kQuote) {
      quoted = !quoted;
    } else if (is_blank(c) && !quoted) {
      break;
    } else {
      name += c;
    }
  }
  while (i < line.size() && is_blank(line[i])) ++i;
  // Points past the blanks after the name, so those blanks cannot open an empty argument in the
  // caller.
  return i;
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step below then
      // skips the low half.
      put_code_point(out, 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else {
      put_code_point(out, c);
    }
  }
  return out;
}

std::vector<std::string> split_windows_command_line(std::u16string_view line,
                                                    const std::string& exe_path) {
  if (line.empty()) return {exe_path};
  std::vector<std::string> args;
  std::u16string cur;
  size_t i = read_program_name(line, cur);
  args.push_back(utf16_to_utf8(cur));
  cur.clear();
  bool quoted = false;
  bool started = false;  // an argument is open, possibly empty ("")
  while (i < line.size()) {
    const char16_t c = line[i];
    // A blank is met here only with an argument open, because whole runs of blanks are skipped
    // here and after the program name. Two blanks in a row therefore add no empty argument.
    if (is_blank(c) && !quoted) {
      args.push_back(utf16_to_utf8(cur));
      cur.clear();
      started = false;
      while (i < line.size() && is_blank(line[i])) ++i;
      continue;
    }
    started = true;
    if (c == kBackslash) {
      size_t n = 0;
      while (i < line.size() && line[i] == kBackslash) ++n, ++i;
      const bool before_quote = i < line.size() && line[i] == kQuote;
      // Three backslashes and a quote append one backslash, then the literal quote. Two append one
      // and leave the quote for the next round, where it opens or closes a group.
      cur.append(before_quote ? n / 2 : n, kBackslash);
      if (before_quote && n % 2 == 1) cur += kQuote, ++i;
      continue;
    }
    if (c == kQuote && quoted) {
      if (i + 1 < line.size() && line[i + 1] == kQuote) {
        cur += kQuote;
        i += 2;
        continue;
      }
      quoted = false;
      ++i;
      continue;
    }
    if (c == kQuote) {
      quoted = true;
    } else {
      cur += c;
    }
    ++i;
  }
  // Trailing blanks leave nothing open and add nothing, while an unclosed quote still delivers its
  // text.
  if (started || !cur.empty() || quoted) args.push_back(utf16_to_utf8(cur));
  return args;
}

}  // namespace ferlo::cli
