// The built-in CRS catalogue, the province low-distortion zones and the user's presets.
//
// The catalogue and the zone table are built once per process, on first use, and are
// read-only afterwards; references into them stay valid for the life of the process. The
// live preset list (presets made while the desktop program runs) only grows, so references
// to its entries stay valid too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferlo {

// Where a catalogue entry comes from.
enum class CrsSource {
  BuiltIn,       // an EPSG entry carried in the program
  Regional,      // a Thai or Lao entry carried in the program ("rtsd:", "lao:")
  ProvinceZone,  // one entry per province low-distortion zone ("ldp:")
  UserPreset,    // a line of presets.tsv, or a preset added while the program runs
};

struct CrsEntry {
  std::string code;  // what the user types; compared without regard to case
  std::string name;  // display name
  std::string note;  // area, units, advice; may be empty
  std::string proj;  // PROJ string as stored; checked only when the entry is used
  std::string wkt;   // may be empty
  CrsSource source = CrsSource::UserPreset;
};

struct ProvinceZone {
  std::string province;         // "Chiang Mai North"
  std::string zone_code;        // "TH.CM_N"
  std::string projection_type;  // "TM" or "LCC"
  std::string proj;
  std::string wkt;
};

// The catalogue: the regional and EPSG entries, the WGS 84 UTM zones, one entry per
// province zone, then the usable lines of presets.tsv (read on the first call).
const std::vector<CrsEntry>& crs_catalogue();

// Far more than any presets.tsv holds (some twenty thousand presets); a larger file is
// refused by its size before it is read, and none of its presets are in use.
inline constexpr uint64_t kMaxPresetsBytes = 16'000'000;

// What reading presets.tsv for the catalogue left out or did not use, one sentence per reason,
// naming the file and its lines: the lines that set no preset with why (not UTF-8 text, a
// control character, a byte-order mark past the file's start, fewer than five fields, no code,
// no name, no PROJ string where it belongs), the lines whose preset is read but whose code an
// entry before it already has or whose fields run past the fifth, or a file refused by its
// size. Empty when every line set its preset or there is no file. Both programs show them: the
// desktop program in its log, `ferlo` on standard error where the catalogue is built.
const std::vector<std::string>& presets_file_warnings();

// Each warning of presets_file_warnings is passed to `tell` when the catalogue is built while
// it is set, so that a run tells them once, where the presets are read. An empty function
// stops it.
void set_presets_warning_sink(std::function<void(const std::string&)> tell);

// The 89 province zones, alphabetical by province.
const std::vector<ProvinceZone>& province_ldp_zones();

// A snapshot of the live preset list, in order of addition (never null).
std::vector<const CrsEntry*> user_presets();

// Appends to the live preset list (no duplicate check); returns the stored entry.
const CrsEntry& add_live_preset(CrsEntry entry);

// The entry whose code equals the trimmed text without regard to case: the catalogue
// first, then the live presets; null when there is none.
const CrsEntry* find_crs_entry(std::string_view code);

// The entries matching every word of the query (all of them for a blank query), in
// catalogue order, then the matching live presets.
std::vector<const CrsEntry*> search_crs_catalogue(std::string_view query);

// The lower-cased words of a query, split at runs of Unicode white space.
std::vector<std::string> split_query_words(std::string_view query);

// True when "{code} {name} {note}", lower-cased, contains every word.
bool crs_entry_matches(std::span<const std::string> words, const CrsEntry& entry);

// %USERPROFILE%, else $HOME, then ".ferlo/presets.tsv"; none without either variable.
std::optional<std::string> presets_path();

// One line of the shared line format: tab-separated fields, each trimmed; none for a
// blank line or one of fewer than five fields (later fields are ignored). The built-in texts
// are read so; presets.tsv by the stricter rules of parse_preset_lines.
std::optional<CrsEntry> parse_catalogue_line(std::string_view line, CrsSource source);
std::optional<CrsEntry> parse_preset_line(std::string_view line);
std::optional<ProvinceZone> parse_province_line(std::string_view line);

// The presets of a presets.tsv text, in order (LF or CR LF line ends; a byte-order mark that
// starts the text is the encoding's mark): every line that sets one by the rules told in
// presets_file_warnings.
std::vector<CrsEntry> parse_preset_lines(std::string_view text);

}  // namespace ferlo
