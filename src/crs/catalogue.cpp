#include "crs/catalogue.hpp"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_set>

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

// Why a line of presets.tsv sets no preset (skipped), or what of a line that sets one is not
// used (kept, with a note). Each is told once per file with all its lines.
enum class PresetFault : uint8_t {
  NotUtf8,
  ControlCharacter,
  ByteOrderMark,
  FewFields,
  NoCode,
  NoName,
  NoProj,
  RepeatedCode,  // kept
  PastFifth,     // kept
};

// The first C0 control but the tab (the separator), DEL or C1 control of a UTF-8 text.
bool holds_control(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One line of presets.tsv read by the file's rules: the preset it sets, with what of it is not
// used, or why it sets none.
struct PresetLine {
  std::optional<CrsEntry> entry;
  std::optional<PresetFault> fault;
};

// `line` without its LF; `codes` holds the lower-cased codes of every entry before it.
PresetLine read_preset_line(std::string_view line, const std::unordered_set<std::string>& codes) {
  if (!is_valid_utf8(line)) return {std::nullopt, PresetFault::NotUtf8};
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (trim_unicode_white(line).empty()) return {};
  if (holds_control(line)) return {std::nullopt, PresetFault::ControlCharacter};
  if (line.find(kByteOrderMark) != std::string_view::npos) {
    return {std::nullopt, PresetFault::ByteOrderMark};
  }
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(trim_unicode_white(line.substr(start, tab - start)));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() < 5) return {std::nullopt, PresetFault::FewFields};
  if (fields[0].empty()) return {std::nullopt, PresetFault::NoCode};
  if (fields[1].empty()) return {std::nullopt, PresetFault::NoName};
  // Every PROJ string the programs take begins with "+"; anything else in its place is a field
  // moved along by a tab too many or too few.
  if (fields[3].empty() || fields[3].front() != '+') return {std::nullopt, PresetFault::NoProj};
  PresetLine out;
  out.entry = CrsEntry{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                       std::string(fields[3]), std::string(fields[4]), CrsSource::UserPreset};
  if (codes.count(unicode_lower(fields[0])) != 0) {
    out.fault = PresetFault::RepeatedCode;
  } else if (std::any_of(fields.begin() + 5, fields.end(),
                         [](std::string_view f) { return !f.empty(); })) {
    out.fault = PresetFault::PastFifth;
  }
  return out;
}

// The presets of a presets.tsv text and the lines each fault was found on, in the order the
// faults first appear. A byte-order mark that starts the text is the encoding's mark, not part
// of the first code.
struct PresetsText {
  std::vector<CrsEntry> entries;
  std::vector<std::pair<PresetFault, std::vector<size_t>>> faults;
};

PresetsText read_presets_text(std::string_view text, std::span<const CrsEntry> before) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  std::unordered_set<std::string> codes;
  for (const CrsEntry& e : before) codes.insert(unicode_lower(e.code));
  PresetsText out;
  size_t number = 0;
  for_each_line(text, [&](std::string_view line) {
    ++number;
    PresetLine read = read_preset_line(line, codes);
    if (read.fault) {
      auto at = std::find_if(out.faults.begin(), out.faults.end(),
                             [&](const auto& f) { return f.first == *read.fault; });
      if (at == out.faults.end()) at = out.faults.insert(out.faults.end(), {*read.fault, {}});
      at->second.push_back(number);
    }
    if (read.entry) {
      codes.insert(unicode_lower(read.entry->code));
      out.entries.push_back(std::move(*read.entry));
    }
  });
  return out;
}

// "line 3 has no name and is skipped; ...": one sentence per fault, naming the file.
std::string fault_warning(std::string_view path, PresetFault fault,
                          const std::vector<size_t>& lines) {
  const bool one = lines.size() == 1;
  const auto verb = [one](std::string_view single, std::string_view plural) {
    return std::string(one ? single : plural);
  };
  std::string what;
  switch (fault) {
    case PresetFault::NotUtf8:
      what = verb("is", "are") + " not UTF-8 text";
      break;
    case PresetFault::ControlCharacter:
      what = verb("holds", "hold") + " a control character";
      break;
    case PresetFault::ByteOrderMark:
      what = verb("holds", "hold") + " a byte-order mark past the start of the file";
      break;
    case PresetFault::FewFields:
      what = verb("has", "have") + " fewer than 5 tab-separated fields";
      break;
    case PresetFault::NoCode:
      what = verb("has", "have") + " no code in the first field";
      break;
    case PresetFault::NoName:
      what = verb("has", "have") + " no name in the second field";
      break;
    case PresetFault::NoProj:
      what = verb("has", "have") +
             " no PROJ string (a text beginning with +) in the fourth field, where a tab too many "
             "or too few moves the fields";
      break;
    case PresetFault::RepeatedCode:
      return format(
          "{}: {} {} a code that the catalogue or an earlier line already has, so the "
          "code names that entry and not {} preset",
          path, line_numbers_text(lines), verb("gives", "give"),
          verb("this line's", "these lines'"));
    case PresetFault::PastFifth:
      return format(
          "{}: {} {} text after the fifth field, which is not read; a tab may be out of "
          "place",
          path, line_numbers_text(lines), verb("has", "have"));
  }
  return format("{}: {} {} and {} skipped; the presets on its other lines are in use", path,
                line_numbers_text(lines), what, verb("is", "are"));
}

// The presets of presets.tsv, line by line: a line that sets no preset is skipped and named in
// `warnings` with why, so that one damaged line cannot hide the presets of all the others, nor
// be lost unseen; a line whose preset is read with something of it unused is named too. A file
// larger than any real one is refused whole, by its size, and named as well.
std::vector<CrsEntry> read_presets_file(std::span<const CrsEntry> before,
                                        std::vector<std::string>& warnings) {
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
  PresetsText read = read_presets_text(text, before);
  for (const auto& [fault, lines] : read.faults) {
    warnings.push_back(fault_warning(*path, fault, lines));
  }
  return std::move(read.entries);
}

// Where the warnings of presets.tsv are told as the catalogue is built (the command line's
// standard error), set for the length of a run.
struct WarningSink {
  std::mutex lock;
  std::function<void(const std::string&)> tell;
};

WarningSink& warning_sink() {
  static WarningSink sink;
  return sink;
}

void report_presets_warnings(const std::vector<std::string>& warnings) {
  WarningSink& sink = warning_sink();
  std::lock_guard guard(sink.lock);
  if (!sink.tell) return;
  for (const std::string& w : warnings) sink.tell(w);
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
  for (CrsEntry& e : read_presets_file(out, c.warnings)) out.push_back(std::move(e));
  report_presets_warnings(c.warnings);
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
  return read_presets_text(text, {}).entries;
}

const std::vector<CrsEntry>& crs_catalogue() { return catalogue().entries; }

const std::vector<std::string>& presets_file_warnings() { return catalogue().warnings; }

void set_presets_warning_sink(std::function<void(const std::string&)> tell) {
  WarningSink& sink = warning_sink();
  std::lock_guard guard(sink.lock);
  sink.tell = std::move(tell);
}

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
