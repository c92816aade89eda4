/*
 * Decodes UTF-8 one code point at a time with ICU's macros, which move a byte index forward or
 * back and give a negative value for an ill-formed sequence. Trimming and splitting return views
 * into the caller's bytes, so their results last only as long as that text. Lower-casing and the
 * lossy copy build new strings.
 */
#include "base/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace ferlo {
namespace {

// The sign test keeps the decoder's negative error value from counting as white, so a bad byte
// stops a trim and stays inside its word.
bool is_white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

const uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

std::string_view trim_unicode_white(std::string_view s) {
  const uint8_t* p = bytes_of(s);
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < n) {
    // U8_NEXT moves its index past the code point whatever it is, so it works on a copy; begin
    // takes the new place only once the code point proves white.
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    if (!is_white(c)) break;
    begin = next;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // Steps back with begin as the lower limit, so it never re-reads the trimmed front. For "  a "
    // begin is 2 and end drops from 4 to 3; an all-white text has begin equal to n and gives an
    // empty view.
    U8_PREV(p, begin, prev, c);
    if (!is_white(c)) break;
    end = prev;
  }
  return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::string unicode_lower(std::string_view s) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result the same on every machine; Turkish rules, for one, would turn
  // "I" into a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<std::string_view> split_unicode_white(std::string_view s) {
  std::vector<std::string_view> words;
  const uint8_t* p = bytes_of(s);
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  int32_t word_start = -1;
  while (i < n) {
    // The code point's first byte is kept because U8_NEXT moves i past it, and a word must end
    // before the white space. In "ab  c" the first space ends the word at 2, the second finds no
    // open word, and "c" starts at 4.
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (is_white(c)) {
      if (word_start >= 0)
        words.push_back(
            s.substr(static_cast<size_t>(word_start), static_cast<size_t>(at - word_start)));
      word_start = -1;
    } else if (word_start < 0) {
      word_start = at;
    }
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (word_start >= 0) words.push_back(s.substr(static_cast<size_t>(word_start)));
  return words;
}

bool is_valid_utf8(std::string_view s) {
  const uint8_t* p = bytes_of(s);
  const int32_t n = static_cast<int32_t>(s.size());
  // A size that does not fit the 32-bit index changes in the cast (2^32 + 5 becomes 5), so such a
  // text is refused instead of being judged by a part of it.
  if (static_cast<size_t>(n) != s.size()) return false;
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const uint8_t* p = bytes_of(s);
  const size_t total = s.size();
  size_t base = 0;
  // ICU's macros index with 32-bit integers: walk very long texts in pieces that end on a
  // sequence boundary (a piece boundary inside a sequence only splits one bad sequence).
  while (base < total) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(total - base, 1u << 30));
    int32_t i = 0;
    while (i < n) {
      const int32_t at = i;
      UChar32 c;
      U8_NEXT(p + base, i, n, c);
      if (c < 0) {
        // The replacement takes three bytes, so the result can outgrow the reserved size: a single
        // bad byte between two letters makes 5 bytes out of 3.
        out += "\xEF\xBF\xBD";
      } else {
        out.append(reinterpret_cast<const char*>(p + base + at), static_cast<size_t>(i - at));
      }
    }
    base += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace ferlo
