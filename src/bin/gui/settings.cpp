#include "bin/gui/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "bin/gui/form_fields.hpp"

namespace ferlo::gui {
namespace {

namespace fs = std::filesystem;

// A value or key as a skipped line names it: quoted, and cut after 60 characters so that a long
// one cannot fill the log.
std::string quoted(const QString& text) {
  constexpr qsizetype kShown = 60;
  if (text.size() <= kShown) return ferlo::format("\"{}\"", text.toStdString());
  return ferlo::format("\"{}...\"", text.left(kShown).toStdString());
}

// Takes the value into the setting the key names; why not when the setting cannot take it
// ("gives threads "many", not a whole number 0 or more"), or when no setting has the key.
std::optional<std::string> apply_line(const QString& key, const QString& value,
                                      LoadedSettings& out) {
  const std::string v = value.toStdString();
  const auto refused = [&](const char* why) {
    return ferlo::format("gives {} {}, {}", key.toStdString(), quoted(value), why);
  };
  if (key == u"geoid") {
    out.settings.geoid = v;
  } else if (key == u"crs") {
    // An empty value means the default.
    if (!v.empty()) out.settings.crs = v;
  } else if (key == u"output_ext") {
    size_t dots = 0;
    while (dots < v.size() && v[dots] == '.') ++dots;
    std::string ext = v.substr(dots);
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ext != "las" && ext != "laz") return refused("neither las nor laz");
    out.settings.output_ext = ext;
  } else if (key == u"threads") {
    const std::optional<uint64_t> n = parse_whole_number(v, SIZE_MAX);
    if (!n) {
      // Digits alone that do not fit are a number too large, not a mistyped one.
      const std::string_view digits = std::string_view(v).substr(!v.empty() && v[0] == '+');
      const bool all_digits =
          !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
      return refused(all_digits ? "a number too large for it" : "not a whole number 0 or more");
    }
    out.settings.threads = *n;
    out.threads_from_file = true;
  } else if (key == u"ortho_ram_gb" || key == u"thin_index_gb") {
    auto d = parse_decimal(v);
    if (!d || !std::isfinite(*d) || *d <= 0) return refused("not a number more than zero");
    (key == u"ortho_ram_gb" ? out.settings.ortho_ram_gb : out.settings.thin_index_gb) = *d;
  } else {
    return ferlo::format("has the unknown key {}", quoted(key));
  }
  return std::nullopt;
}

std::string system_error_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

// Writes `bytes` to a new file at `tmp`, flushed to disk. Whatever a crash left there goes
// first, and the file is made new, so that nothing else (a FIFO) is ever opened for writing.
Status write_flushed(const fs::path& tmp, const std::string& bytes) {
  FERLO_TRY(clear_stale_temp(tmp.string()));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return make_error(system_error_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return make_error(system_error_text(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return make_error(system_error_text(err));
  }
  if (::close(fd) != 0) return make_error(system_error_text(errno));
  return ok_status();
}

// Nothing at the path, not even a broken link: nothing to read and nothing to keep.
bool nothing_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

constexpr int kKeptNames = 99;

// The n-th name a settings file that did not read whole is kept under: settings.tsv.unreadable,
// then .2, .3 ... after it.
fs::path kept_name(const fs::path& path, int n) {
  fs::path to = path.parent_path() / kUnreadableSettingsName;
  if (n > 1) to += ferlo::format(".{}", n);
  return to;
}

// Moves a settings file that did not read whole to the first free name beside it.
Result<fs::path> keep_aside(const fs::path& path) {
  const fs::path first = kept_name(path, 1);
  for (int n = 1; n <= kKeptNames; ++n) {
    const fs::path to = kept_name(path, n);
    Result<bool> moved = rename_if_free(path.string(), to.string());
    if (!moved) {
      return make_error(ferlo::format("{} could not be read whole, and keeping it as {} failed: {}",
                                      path.string(), to.string(), moved.error()));
    }
    if (*moved) return to;
  }
  return make_error(ferlo::format(
      "{} could not be read whole, and every name to keep it under is taken ({} to {}.{}); "
      "move some of them away first",
      path.string(), first.string(), first.string(), kKeptNames));
}

// The name keep_aside would move the file to now: the first that nothing is at.
std::optional<fs::path> first_free_kept_name(const fs::path& path) {
  for (int n = 1; n <= kKeptNames; ++n) {
    if (nothing_at(kept_name(path, n))) return kept_name(path, n);
  }
  return std::nullopt;
}

// The first control character of a value (C0, DEL or C1), named for the skipped line: no
// setting holds one, and the dialog's field would show it as a box.
std::optional<std::string> control_in(const QString& value) {
  for (const QChar c : value) {
    const char16_t u = c.unicode();
    if (u == u'\t') return std::string("a tab");
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
      return ferlo::format("the control character U+{:04X}", static_cast<unsigned>(u));
    }
  }
  return std::nullopt;
}

// A byte-order mark past a line's start (one that starts it goes as the line is decoded, as an
// editor's mark at the top of the file): no key holds one.
bool holds_bom(const QString& text) { return text.contains(QChar(0xFEFF)); }

// At most this many skipped lines are kept with their reasons; the rest are only counted, so
// that a file of a million damaged lines neither fills the memory nor the log.
constexpr size_t kSkippedKept = 20;

void skip(LoadedSettings& out, std::string why) {
  if (out.skipped.size() < kSkippedKept) {
    out.skipped.push_back(std::move(why));
  } else {
    ++out.more_skipped;
  }
}

}  // namespace

GuiSettings SettingsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return settings_.value_or(GuiSettings{});
}

void SettingsStore::store(const GuiSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

std::optional<fs::path> user_folder(const Environment& env) {
  std::optional<std::string> home = env.get("USERPROFILE");
  if (!home) home = env.get("HOME");
  if (!home) return std::nullopt;
  return fs::path(*home) / ".ferlo";
}

std::optional<fs::path> settings_path(const Environment& env) {
  auto folder = user_folder(env);
  if (!folder) return std::nullopt;
  return *folder / "settings.tsv";
}

std::optional<fs::path> geoid_folder_path(const Environment& env) {
  auto folder = user_folder(env);
  if (!folder) return std::nullopt;
  return *folder / "geoid";
}

LoadedSettings parse_settings_text(const std::string& text) {
  LoadedSettings out;
  size_t start = 0;
  for (int number = 1; start <= text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view bytes(text.data() + start, end - start);
    start = end + 1;
    // One bad byte spoils its own line only: the other settings stay as the user set them.
    if (!is_valid_utf8(bytes)) {
      skip(out, ferlo::format("line {} is not UTF-8 text", number));
      continue;
    }
    QString line = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (line.endsWith(u'\r')) line.chop(1);
    // The key from its first character on: a tab after it with nothing more ("geoid", a tab) is
    // a key with an empty value, not a line without a tab.
    qsizetype first = 0;
    while (first < line.size() && line[first].isSpace()) ++first;
    line.remove(0, first);
    if (line.trimmed().isEmpty() || line.startsWith(u'#')) continue;
    // Every other line that sets nothing is named: Save writes the file anew without it.
    const qsizetype tab = line.indexOf(u'\t');
    if (tab < 0) {
      const QString bare = line.trimmed();
      if (const std::optional<std::string> control = control_in(bare)) {
        skip(out, ferlo::format("line {} holds {}", number, *control));
      } else if (holds_bom(bare)) {
        skip(out, ferlo::format("line {} holds a byte-order mark", number));
      } else {
        skip(out, ferlo::format("line {} has no tab between a key and its value", number));
      }
      continue;
    }
    const QString value = line.mid(tab + 1).trimmed();
    if (value.size() > kFieldTextLimit) {
      skip(out, ferlo::format("line {} holds {} characters, more than the {} a field can show",
                              number, value.size(), kFieldTextLimit));
      continue;
    }
    if (const std::optional<std::string> control = control_in(value)) {
      skip(out, ferlo::format("line {} holds {} in its value", number, *control));
      continue;
    }
    const QString key = line.left(tab).trimmed();
    if (const std::optional<std::string> control = control_in(key)) {
      skip(out, ferlo::format("line {} holds {} in its key", number, *control));
      continue;
    }
    if (holds_bom(key)) {
      skip(out, ferlo::format("line {} holds a byte-order mark in its key", number));
      continue;
    }
    if (const std::optional<std::string> why = apply_line(key, value, out)) {
      skip(out, ferlo::format("line {} {}", number, *why));
    }
  }
  return out;
}

LoadedSettings load_settings_file(const fs::path& path) {
  if (nothing_at(path)) return {};
  // Only a regular file is read, so a FIFO or a device in its place cannot hold the start.
  auto bytes = read_whole_file(path.string(), kMaxSettingsBytes);
  if (!bytes) {
    LoadedSettings out;
    out.unreadable = bytes.error();
    return out;
  }
  return parse_settings_text(std::string(bytes->begin(), bytes->end()));
}

LoadedSettings load_settings(const Environment& env) {
  auto path = settings_path(env);
  if (!path) return {};
  return load_settings_file(*path);
}

std::string settings_load_note(const LoadedSettings& loaded, const fs::path& path) {
  if (loaded.whole()) return {};
  std::string note;
  if (loaded.unreadable) {
    note = ferlo::format("Settings: cannot read {}: {}; Ferlo starts with the default settings.",
                         path.string(), *loaded.unreadable);
  } else {
    note = ferlo::format("Settings: {} was not read whole; its other lines are in use.",
                         path.string());
    for (const std::string& s : loaded.skipped) note += ferlo::format("\n  skipped {}", s);
    if (loaded.more_skipped > 0) {
      note += ferlo::format("\n  skipped {} more line{}", loaded.more_skipped,
                            loaded.more_skipped == 1 ? "" : "s");
    }
  }
  // The name the file would go to now, which an older kept file may have pushed on.
  const std::optional<fs::path> kept = first_free_kept_name(path);
  if (!kept) {
    return note + ferlo::format(
                      "\n  Every name to keep it under beside the settings is taken ({} to "
                      "{}.{}): Save refuses until some of them are moved away.",
                      kUnreadableSettingsName, kUnreadableSettingsName, kKeptNames);
  }
  return note + ferlo::format(
                    "\n  Before the settings are next saved, the file is kept beside them as {}.",
                    kept->filename().string());
}

std::string settings_file_text(const GuiSettings& s) {
  return ferlo::format(
      "# Ferlo settings. Delete a line to go back to its default.\n"
      "geoid\t{}\ncrs\t{}\noutput_ext\t{}\nthreads\t{}\northo_ram_gb\t{}\nthin_index_gb\t{}\n",
      s.geoid, s.crs, s.output_ext, s.threads, s.ortho_ram_gb, s.thin_index_gb);
}

Result<SavedSettings> save_settings(const GuiSettings& settings, const Environment& env) {
  auto path = settings_path(env);
  if (!path) return make_error("no home directory to save into");
  const fs::path folder = path->parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return make_error(ferlo::format("{}: {}", folder.string(), ec.message()));
  SavedSettings out{*path, std::nullopt};
  // A file that did not read whole may hold what the user still wants: it is never replaced.
  if (!nothing_at(*path) && !load_settings_file(*path).whole()) {
    Result<fs::path> kept = keep_aside(*path);
    if (!kept) return make_error(kept.error());
    out.kept = *kept;
  }
  fs::path tmp = *path;
  tmp += ".saving";
  if (Status w = write_flushed(tmp, settings_file_text(settings)); !w) {
    remove_file_quietly(tmp.string());
    return make_error(ferlo::format("{}: {}", path->string(), w.error()));
  }
  if (::rename(tmp.c_str(), path->c_str()) != 0) {
    const int err = errno;
    remove_file_quietly(tmp.string());
    return make_error(ferlo::format("{}: {}", path->string(), system_error_text(err)));
  }
  return out;
}

std::string kept_settings_note(const SavedSettings& saved) {
  if (!saved.kept) return {};
  return ferlo::format("\n  the settings file that could not be read is kept as {}",
                       saved.kept->string());
}

QString path_text(const fs::path& path) { return QString::fromStdString(path.string()); }

}  // namespace ferlo::gui
