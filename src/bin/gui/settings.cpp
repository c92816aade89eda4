#include "bin/gui/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <QStringDecoder>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "base/files.hpp"
#include "base/text.hpp"
#include "bin/gui/form_fields.hpp"

namespace ferlo::gui {
namespace {

namespace fs = std::filesystem;

void apply_line(const QString& key, const QString& value, LoadedSettings& out) {
  const std::string v = value.toStdString();
  if (key == u"geoid") {
    out.settings.geoid = v;
  } else if (key == u"crs") {
    if (!v.empty()) out.settings.crs = v;
  } else if (key == u"output_ext") {
    size_t dots = 0;
    while (dots < v.size() && v[dots] == '.') ++dots;
    std::string ext = v.substr(dots);
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ext == "las" || ext == "laz") out.settings.output_ext = ext;
  } else if (key == u"threads") {
    if (auto n = parse_whole_number(v, SIZE_MAX)) {
      out.settings.threads = *n;
      out.threads_from_file = true;
    }
  } else if (key == u"ortho_ram_gb" || key == u"thin_index_gb") {
    auto d = parse_decimal(v);
    if (!d || !std::isfinite(*d) || *d <= 0) return;
    (key == u"ortho_ram_gb" ? out.settings.ortho_ram_gb : out.settings.thin_index_gb) = *d;
  }
}

std::string system_error_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

// Writes `bytes` to a new file at `tmp`, flushed to disk.
Status write_flushed(const fs::path& tmp, const std::string& bytes) {
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
  const QString all = QString::fromStdString(text);
  for (QString line : all.split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    const qsizetype tab = line.indexOf(u'\t');
    if (tab < 0) continue;
    apply_line(line.left(tab).trimmed(), line.mid(tab + 1).trimmed(), out);
  }
  return out;
}

LoadedSettings load_settings(const Environment& env) {
  auto path = settings_path(env);
  if (!path) return {};
  auto bytes = read_whole_file(path->string());
  if (!bytes) return {};
  QStringDecoder utf8(QStringDecoder::Utf8);
  (void)QString(utf8(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size()))));
  if (utf8.hasError()) return {};
  return parse_settings_text(std::string(bytes->begin(), bytes->end()));
}

std::string settings_file_text(const GuiSettings& s) {
  return ferlo::format(
      "# Ferlo settings. Delete a line to go back to its default.\n"
      "geoid\t{}\ncrs\t{}\noutput_ext\t{}\nthreads\t{}\northo_ram_gb\t{}\nthin_index_gb\t{}\n",
      s.geoid, s.crs, s.output_ext, s.threads, s.ortho_ram_gb, s.thin_index_gb);
}

Result<fs::path> save_settings(const GuiSettings& settings, const Environment& env) {
  auto path = settings_path(env);
  if (!path) return make_error("no home directory to save into");
  const fs::path folder = path->parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return make_error(ferlo::format("{}: {}", folder.string(), ec.message()));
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
  return *path;
}

QString path_text(const fs::path& path) { return QString::fromStdString(path.string()); }

}  // namespace ferlo::gui
