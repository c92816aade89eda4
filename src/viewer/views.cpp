#include "viewer/views.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "viewer/actions.hpp"

namespace ferlo::viewer {
namespace {

constexpr int kSlots = 5;

// An optional "+" and at least one digit, nothing else, within 64 bits.
std::optional<uint64_t> read_slot_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t n = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return n;
}

// A finite decimal number (an optional "+" before it), the whole field and nothing else.
std::optional<double> read_finite(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // "+-1" is no number.
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

std::vector<std::string_view> split(std::string_view s, char at) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = s.find(at, start);
    if (end == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

// One line's slot (0 to 4) and view, or nothing when the line is not one.
std::optional<std::pair<size_t, SavedView>> read_line(std::string_view line) {
  const std::vector<std::string_view> fields = split(line, '\t');
  if (fields.size() != 6) return std::nullopt;
  const std::optional<uint64_t> slot = read_slot_number(trim_unicode_white(fields[0]));
  if (!slot || *slot < 1 || *slot > kSlots) return std::nullopt;
  std::array<double, 5> values{};
  for (size_t i = 0; i < values.size(); ++i) {
    const std::optional<double> v = read_finite(trim_unicode_white(fields[i + 1]));
    if (!v) return std::nullopt;
    values[i] = *v;
  }
  return std::pair{static_cast<size_t>(*slot - 1),
                   SavedView{true, values[0], values[1], values[2], values[3], values[4]}};
}

// The first control character of a text (C0 but the tab, DEL or C1), as "U+0000".
std::optional<std::string> control_in(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return format("U+{:04X}", c);
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return format("U+{:04X}", next);
    }
  }
  return std::nullopt;
}

// Why a part of a line that should have read did not: a control character or a byte-order
// mark in it says more than what the part then fails to be.
std::optional<std::string> damage_in(std::string_view s) {
  if (auto control = control_in(s)) return "holds the control character " + *control;
  if (s.find("\xEF\xBB\xBF") != std::string_view::npos) return "holds a byte-order mark";
  return std::nullopt;
}

// Why a UTF-8 line that read_line refuses sets no view, checked in read_line's order.
std::string why_not_a_view(std::string_view line) {
  if (trim_unicode_white(line).empty()) return "empty";
  const std::vector<std::string_view> fields = split(line, '\t');
  if (fields.size() != 6) {
    if (auto damage = damage_in(line)) return *damage;
    return format("{} tab-separated field{}, not 6", fields.size(), fields.size() == 1 ? "" : "s");
  }
  const std::optional<uint64_t> slot = read_slot_number(trim_unicode_white(fields[0]));
  if (!slot || *slot < 1 || *slot > kSlots) {
    if (auto damage = damage_in(fields[0])) return *damage;
    return "its first field is not a slot number 1 to 5";
  }
  constexpr const char* kNames[] = {"x", "y", "z", "yaw", "pitch"};
  for (size_t i = 0; i < 5; ++i) {
    if (read_finite(trim_unicode_white(fields[i + 1]))) continue;
    if (auto damage = damage_in(fields[i + 1])) return *damage;
    return format("its {} is not a finite number", kNames[i]);
  }
  return "not a view";
}

// Writes the text beside the file and renames it over the file, so that a crash or a full
// disk part-way leaves the old views whole. The reason when it fails.
std::optional<std::string> write_views_file(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  // A temporary file left by a keep that was cut short is stale: this one replaces it.
  if (Status cleared = clear_stale_temp(temp); !cleared) {
    return format("{}: {}", path, cleared.error());
  }
  auto out = OutFile::create_new(temp);
  if (!out) return format("{}: {}", path, out.error());
  Status st = out->write(text.data(), text.size());
  if (st) st = out->sync();
  if (st) st = out->close();
  if (st) st = rename_file(temp, path);
  if (!st) {
    remove_file_quietly(temp);
    return format("{}: {}", path, st.error());
  }
  sync_folder_of(path);
  return std::nullopt;
}

constexpr int kKeptNames = 99;

bool is_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory;
}

// Moves a views file that did not read whole to the first free name beside it, never over
// anything: the name it went to.
Result<std::string> keep_views_aside(const std::string& path) {
  const std::string first =
      (std::filesystem::path(path).parent_path() / kUnreadableViewsName).string();
  for (int n = 1; n <= kKeptNames; ++n) {
    const std::string to = n == 1 ? first : format("{}.{}", first, n);
    Result<bool> moved = rename_if_free(path, to);
    if (!moved) {
      return make_error(format("{} could not be read whole, and keeping it as {} failed: {}", path,
                               to, moved.error()));
    }
    if (*moved) return to;
  }
  return make_error(format(
      "{} could not be read whole, and every name to keep it under is taken ({} to {}.{}); move "
      "some of them away first",
      path, first, first, kKeptNames));
}

// What a keep did with a views file it could not read whole: where it is kept, if anywhere.
struct StoredViews {
  std::optional<std::string> kept;
};

// Writes every set slot to views.tsv, after moving an old file that does not read whole out of
// the way (it may hold views the user still wants): where that went, else why the views stay in
// memory. A folder in the file's place is left where it is, and the write fails on it.
Result<StoredViews> store_views(const std::optional<std::string>& path, const SavedViews& views) {
  if (!path) return make_error("no home directory");
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ec);
  if (ec) return make_error(os_error_text(ec.value()));
  StoredViews out;
  if (path_exists(*path) && !is_folder(*path) && !read_saved_views(*path).whole()) {
    FERLO_ASSIGN(out.kept, keep_views_aside(*path));
  }
  if (auto reason = write_views_file(*path, views_file_text(views))) return make_error(*reason);
  return out;
}

// Adds a skipped line with its reason, the reason's text stored once.
void skip_line(ReadViews& out, std::unordered_map<std::string, uint32_t>& known, size_t number,
               std::string why) {
  auto [at, added] = known.try_emplace(std::move(why), static_cast<uint32_t>(out.reasons.size()));
  if (added) out.reasons.push_back(at->first);
  out.skipped.push_back(number);
  out.reason_of.push_back(at->second);
}

// The views of a file's text, and the lines that set none with why.
ReadViews parse_views_lines(std::string_view text) {
  ReadViews out;
  std::unordered_map<std::string, uint32_t> known;
  std::vector<std::string_view> lines = split(text, '\n');
  // The piece after the last line feed is a line only when it holds something.
  if (lines.back().empty()) lines.pop_back();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // One bad byte spoils its own line only: the views on the other lines stay.
    if (!is_valid_utf8(line)) {
      skip_line(out, known, i + 1, "not UTF-8 text");
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto read = read_line(line)) {
      out.views[read->first] = read->second;
    } else {
      // Named, so that the next keep, which writes the file anew, does not lose it unseen.
      skip_line(out, known, i + 1, why_not_a_view(line));
    }
  }
  return out;
}

// At most this many reasons are told, each with its lines; the rest are counted.
constexpr size_t kReasonsShown = 4;

// "skipped line 2 (not UTF-8 text), lines 4 and 5 (empty) and line 9 (its z is not a finite
// number)": the skipped lines grouped by reason, in the order each reason first appears.
std::string skipped_lines_text(const ReadViews& read) {
  const size_t shown = std::min(read.reasons.size(), kReasonsShown);
  std::vector<std::vector<size_t>> groups(shown);
  size_t untold = 0;
  for (size_t i = 0; i < read.skipped.size(); ++i) {
    if (read.reason_of[i] < shown) {
      groups[read.reason_of[i]].push_back(read.skipped[i]);
    } else {
      ++untold;
    }
  }
  std::string text = "skipped ";
  for (size_t g = 0; g < shown; ++g) {
    if (g > 0) text += g + 1 == shown && untold == 0 ? " and " : ", ";
    text += format("{} ({})", line_numbers_text(groups[g]), read.reasons[g]);
  }
  if (untold > 0) text += format(" and {} more line{}", untold, untold == 1 ? "" : "s");
  return text;
}

}  // namespace

std::optional<std::string> views_path(const std::optional<std::string>& userprofile,
                                      const std::optional<std::string>& home) {
  const std::optional<std::string>& base = userprofile ? userprofile : home;
  if (!base) return std::nullopt;
  return (std::filesystem::path(*base) / ".ferlo" / "views.tsv").string();
}

std::optional<std::string> views_path() {
  const auto value = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v == nullptr ? std::nullopt : std::optional<std::string>(v);
  };
  return views_path(value("USERPROFILE"), value("HOME"));
}

std::string views_file_text(const SavedViews& views) {
  std::string text;
  for (size_t i = 0; i < views.size(); ++i) {
    const SavedView& s = views[i];
    if (!s.set) continue;
    text += format("{}\t{:.3f}\t{:.3f}\t{:.3f}\t{:.6f}\t{:.6f}\n", i + 1, s.x, s.y, s.z, s.yaw,
                   s.pitch);
  }
  return text;
}

SavedViews parse_views_text(std::string_view text) { return parse_views_lines(text).views; }

ReadViews read_saved_views(const std::optional<std::string>& path) {
  if (!path || !path_exists(*path)) return {};
  // Only a regular file is read (a FIFO cannot hold the viewer), and only one of a real size.
  auto bytes = read_whole_file(*path, kMaxViewsBytes);
  if (!bytes) {
    ReadViews out;
    out.unreadable = bytes.error();
    return out;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return parse_views_lines(text);
}

std::optional<std::string> views_read_note(const ReadViews& read, const std::string& path) {
  if (read.whole()) return std::nullopt;
  // A folder is never moved aside; the next keep says that it is in the way.
  const std::string kept =
      is_folder(path) ? "" : "; the file is kept beside itself before a view is next kept";
  if (read.unreadable) {
    return format("{} cannot be read ({}), so it offers no view{}", path, *read.unreadable, kept);
  }
  return format("{}: {}; its other views are in use{}", path, skipped_lines_text(read), kept);
}

void save_view(Viewer& v, int slot) {
  v.redraw = true;
  if (slot < 0 || slot >= kSlots || !v.cloud) return;
  const auto& c = v.cloud->centre;
  v.views[static_cast<size_t>(slot)] = {true,  v.eye[0] + c[0], v.eye[1] + c[1], v.eye[2] + c[2],
                                        v.yaw, v.pitch};
  const Result<StoredViews> stored = store_views(v.views_file, v.views);
  if (!stored) {
    set_message(v, format("view {} kept for this session only ({})", slot + 1, stored.error()),
                kInfoColour);
    return;
  }
  if (!stored->kept) {
    set_message(v, format("view {} saved", slot + 1), kInfoColour);
    return;
  }
  v.views_note.reset();
  set_message(v,
              format("view {} saved; the views file that could not be read whole is kept as {}",
                     slot + 1, *stored->kept),
              kWarningColour);
}

void recall_view(Viewer& v, int slot) {
  v.redraw = true;
  if (slot < 0 || slot >= kSlots || !v.cloud) return;
  const SavedView& s = v.views[static_cast<size_t>(slot)];
  if (!s.set) {
    set_message(v, format("view {} is empty (Shift+F{} keeps one)", slot + 1, slot + 1),
                kInfoColour);
    return;
  }
  const auto& c = v.cloud->centre;
  v.eye = {s.x - c[0], s.y - c[1], s.z - c[2]};
  // The angles come back as kept: a pitch beyond what looking reaches is not clamped.
  v.yaw = s.yaw;
  v.pitch = s.pitch;
  set_message(v, format("view {}", slot + 1), kInfoColour);
}

bool view_slot(ViewerHolder& holder, int slot, bool keep) {
  auto h = holder.borrow();
  if (!h->viewer) return true;
  if (keep) {
    save_view(*h->viewer, slot);
  } else {
    recall_view(*h->viewer, slot);
  }
  return true;
}

}  // namespace ferlo::viewer
