// Suggestions for near misses: a mistyped option, value or subcommand.
#include <algorithm>

#include "main/argparse.hpp"

namespace ferlo::cli {

namespace {

// Code points of a UTF-8 text; a stray byte counts as one.
std::vector<uint32_t> code_points(std::string_view s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80 && !out.empty()) {
      // The lead byte keeps its marker bits, so é is stored as 0x30E9 and not as 0xE9. That is
      // enough here, where the numbers are only compared for equality.
      out.back() = (out.back() << 6) | (c & 0x3F);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

double jaro_similarity(std::string_view a_text, std::string_view b_text) {
  const std::vector<uint32_t> a = code_points(a_text), b = code_points(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // How far apart two equal characters may stand and still match: half the longer length, less
  // one. Two texts of length 2 give 0, so "dz" and "zd" have no match at all.
  const size_t range =
      std::max(a.size(), b.size()) / 2 > 0 ? std::max(a.size(), b.size()) / 2 - 1 : 0;
  std::vector<bool> a_used(a.size()), b_used(b.size());
  size_t matches = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const size_t lo = i > range ? i - range : 0;
    const size_t hi = std::min(b.size(), i + range + 1);
    for (size_t j = lo; j < hi; ++j) {
      if (!b_used[j] && a[i] == b[j]) {
        a_used[i] = b_used[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  // Walks the matched characters of both texts in order; both sides have equally many, so j always
  // finds a partner. A swapped pair differs at two places, hence the halving below: "drop" against
  // "dorp" gives (1 + 1 + 3/4) / 3, about 0.92.
  size_t transpositions = 0, j = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a_used[i]) continue;
    while (!b_used[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  return (m / a.size() + m / b.size() + (m - transpositions / 2.0) / m) / 3.0;
}

std::vector<std::string> similar_words(std::string_view word,
                                       const std::vector<std::string>& candidates) {
  std::vector<std::pair<double, std::string>> scored;
  for (const std::string& c : candidates) {
    const double score = jaro_similarity(word, c);
    if (score > 0.7) scored.emplace_back(score, c);
  }
  // Ascending, so the best match comes last; equal scores keep the order of the candidates.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  for (auto& s : scored) out.push_back(std::move(s.second));
  return out;
}

}  // namespace ferlo::cli
