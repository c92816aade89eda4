#include "crs/catalogue.hpp"

#include <cstdlib>
#include <deque>
#include <mutex>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "crs/builtin_texts.hpp"

namespace ferlo {
namespace {

// The fields of one line: split at tabs, each trimmed; none when fewer than `wanted`.
std::optional<std::vector<std::string>> line_fields(std::string_view line, size_t wanted) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (trim_unicode_white(line).empty()) return std::nullopt;
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() < wanted) {
    const size_t tab = line.find('\t', start);
    const std::string_view field =
        line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    fields.emplace_back(trim_unicode_white(field));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() < wanted) return std::nullopt;
  return fields;
}

// Calls `take` with every line of the text (LF-separated; a last line without LF counts).
template <class F>
void for_each_line(std::string_view text, F&& take) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    take(text.substr(start, end - start));
    start = end + 1;
  }
}

void append_catalogue_text(std::vector<CrsEntry>& out, std::string_view text, bool regional) {
  for_each_line(text, [&](std::string_view line) {
    auto e = parse_catalogue_line(line, CrsSource::BuiltIn);
    if (!e) return;
    // The EPSG entries are the built-in ones; the rest of the first text is regional.
    const bool epsg = e->code.rfind("EPSG:", 0) == 0;
    e->source = regional && !epsg ? CrsSource::Regional : CrsSource::BuiltIn;
    out.push_back(std::move(*e));
  });
}

// The presets of presets.tsv, line by line: a line that is not UTF-8 text is skipped and
// named in `warnings`, so that one damaged line cannot hide the presets of all the others.
// A file larger than any real one is refused whole, by its size, and named as well.
std::vector<CrsEntry> read_presets_file(std::vector<std::string>& warnings) {
  const auto path = presets_path();
  if (!path) return {};
  auto bytes = read_whole_file(*path, kMaxPresetsBytes);
  if (!bytes) {
    // An absent file, a folder or a FIFO holds no presets, without a word; a file refused by
    // its size is named.
    const Result<uint64_t> size = file_size(*path);
    if (size && *size > kMaxPresetsBytes) {
      warnings.push_back(format("{}: {}; none of its presets are in use", *path, bytes.error()));
    }
    return {};
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  std::vector<CrsEntry> out;
  std::vector<size_t> bad;
  size_t number = 0;
  for_each_line(text, [&](std::string_view line) {
    ++number;
    if (!is_valid_utf8(line)) {
      bad.push_back(number);
      return;
    }
    if (auto e = parse_preset_line(line)) out.push_back(std::move(*e));
  });
  if (!bad.empty()) {
    warnings.push_back(
        format("{}: {} {} not UTF-8 text and {} skipped; the presets on its other "
               "lines are in use",
               *path, line_numbers_text(bad), bad.size() == 1 ? "is" : "are",
               bad.size() == 1 ? "is" : "are"));
  }
  return out;
}

struct Catalogue {
  std::vector<CrsEntry> entries;
  std::vector<std::string> warnings;
};

Catalogue build_catalogue() {
  Catalogue c;
  std::vector<CrsEntry>& out = c.entries;
  append_catalogue_text(out, builtin_crs::kRegionalCatalogueText, true);
  append_catalogue_text(out, builtin_crs::utm_catalogue_text(), false);
  for (const ProvinceZone& z : province_ldp_zones()) {
    out.push_back(CrsEntry{format("ldp:{}", z.province), format("TH-LDP {}", z.province),
                           format("{} low-distortion zone", z.projection_type), z.proj, z.wkt,
                           CrsSource::ProvinceZone});
  }
  for (CrsEntry& e : read_presets_file(c.warnings)) out.push_back(std::move(e));
  return c;
}

const Catalogue& catalogue() {
  // A function-local static: built by the first caller, concurrent callers wait for it.
  static const Catalogue built = build_catalogue();
  return built;
}

std::vector<ProvinceZone> build_zones() {
  std::vector<ProvinceZone> out;
  for_each_line(builtin_crs::kProvinceZoneText, [&](std::string_view line) {
    if (auto z = parse_province_line(line)) out.push_back(std::move(*z));
  });
  return out;
}

// The live preset list: a deque, so appending never moves an entry already handed out.
struct LivePresets {
  std::mutex lock;
  std::deque<CrsEntry> entries;
};

LivePresets& live_presets() {
  static LivePresets live;
  return live;
}

const CrsEntry* find_in(std::span<const CrsEntry* const> entries, const std::string& wanted) {
  for (const CrsEntry* e : entries) {
    if (unicode_lower(e->code) == wanted) return e;
  }
  return nullptr;
}

}  // namespace

std::optional<CrsEntry> parse_catalogue_line(std::string_view line, CrsSource source) {
  auto f = line_fields(line, 5);
  if (!f) return std::nullopt;
  auto& v = *f;
  return CrsEntry{std::move(v[0]), std::move(v[1]), std::move(v[2]),
                  std::move(v[3]), std::move(v[4]), source};
}

std::optional<CrsEntry> parse_preset_line(std::string_view line) {
  return parse_catalogue_line(line, CrsSource::UserPreset);
}

std::optional<ProvinceZone> parse_province_line(std::string_view line) {
  auto f = line_fields(line, 5);
  if (!f) return std::nullopt;
  auto& v = *f;
  return ProvinceZone{std::move(v[0]), std::move(v[1]), std::move(v[2]), std::move(v[3]),
                      std::move(v[4])};
}

std::vector<CrsEntry> parse_preset_lines(std::string_view text) {
  std::vector<CrsEntry> out;
  for_each_line(text, [&](std::string_view line) {
    if (auto e = parse_preset_line(line)) out.push_back(std::move(*e));
  });
  return out;
}

const std::vector<CrsEntry>& crs_catalogue() { return catalogue().entries; }

const std::vector<std::string>& presets_file_warnings() { return catalogue().warnings; }

const std::vector<ProvinceZone>& province_ldp_zones() {
  static const std::vector<ProvinceZone> zones = build_zones();
  return zones;
}

std::vector<const CrsEntry*> user_presets() {
  LivePresets& live = live_presets();
  std::lock_guard guard(live.lock);
  std::vector<const CrsEntry*> out;
  out.reserve(live.entries.size());
  for (const CrsEntry& e : live.entries) out.push_back(&e);
  return out;
}

const CrsEntry& add_live_preset(CrsEntry entry) {
  LivePresets& live = live_presets();
  std::lock_guard guard(live.lock);
  return live.entries.emplace_back(std::move(entry));
}

const CrsEntry* find_crs_entry(std::string_view code) {
  const std::string wanted = unicode_lower(trim_unicode_white(code));
  for (const CrsEntry& e : crs_catalogue()) {
    if (unicode_lower(e.code) == wanted) return &e;
  }
  return find_in(user_presets(), wanted);
}

std::vector<std::string> split_query_words(std::string_view query) {
  std::vector<std::string> words;
  for (std::string_view w : split_unicode_white(query)) words.push_back(unicode_lower(w));
  return words;
}

bool crs_entry_matches(std::span<const std::string> words, const CrsEntry& entry) {
  if (words.empty()) return true;
  const std::string text = unicode_lower(format("{} {} {}", entry.code, entry.name, entry.note));
  for (const std::string& w : words) {
    if (text.find(w) == std::string::npos) return false;
  }
  return true;
}

std::vector<const CrsEntry*> search_crs_catalogue(std::string_view query) {
  const std::vector<std::string> words = split_query_words(query);
  std::vector<const CrsEntry*> out;
  for (const CrsEntry& e : crs_catalogue()) {
    if (crs_entry_matches(words, e)) out.push_back(&e);
  }
  for (const CrsEntry* e : user_presets()) {
    if (crs_entry_matches(words, *e)) out.push_back(e);
  }
  return out;
}

std::optional<std::string> presets_path() {
  // An empty variable counts as unset: it would name a folder relative to wherever the
  // program happens to run.
  const char* home = std::getenv("USERPROFILE");
  if (home == nullptr || *home == 0) home = std::getenv("HOME");
  if (home == nullptr || *home == 0) return std::nullopt;
  std::string path = home;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  return path + ".ferlo/presets.tsv";
}

}  // namespace ferlo
