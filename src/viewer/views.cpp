#include "viewer/views.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>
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

// Writes the text beside the file and renames it over the file, so that a crash or a full
// disk part-way leaves the old views whole. The reason when it fails.
std::optional<std::string> write_views_file(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  // A temporary file left by a keep that was cut short is stale: this one replaces it.
  remove_file_quietly(temp);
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

// Writes every set slot to views.tsv: nothing on success, else why the views stay in memory.
std::optional<std::string> store_views(const std::optional<std::string>& path,
                                       const SavedViews& views) {
  if (!path) return std::string("no home directory");
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ec);
  if (ec) return os_error_text(ec.value());
  return write_views_file(*path, views_file_text(views));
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

SavedViews parse_views_text(std::string_view text) {
  SavedViews views{};
  std::vector<std::string_view> lines = split(text, '\n');
  // The piece after the last line feed is a line only when it holds something.
  if (lines.back().empty()) lines.pop_back();
  for (std::string_view line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto read = read_line(line)) views[read->first] = read->second;
  }
  return views;
}

SavedViews read_saved_views(const std::optional<std::string>& path) {
  if (!path) return {};
  auto bytes = read_whole_file(*path);
  if (!bytes) return {};
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_valid_utf8(text)) return {};
  return parse_views_text(text);
}

void save_view(Viewer& v, int slot) {
  v.redraw = true;
  if (slot < 0 || slot >= kSlots || !v.cloud) return;
  const auto& c = v.cloud->centre;
  v.views[static_cast<size_t>(slot)] = {true,  v.eye[0] + c[0], v.eye[1] + c[1], v.eye[2] + c[2],
                                        v.yaw, v.pitch};
  const std::optional<std::string> reason = store_views(v.views_file, v.views);
  if (!reason) {
    set_message(v, format("view {} saved", slot + 1), kInfoColour);
  } else {
    set_message(v, format("view {} kept for this session only ({})", slot + 1, *reason),
                kInfoColour);
  }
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
