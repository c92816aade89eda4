#include "bin/gui/path_text.hpp"

#include <vector>

namespace ferlo::gui {
namespace {

bool is_separator(QChar c) { return c == u'\\' || c == u'/'; }

// Length of a leading drive ("D:"), or 0.
qsizetype drive_length(const QString& p) {
  return p.size() >= 2 && p[1] == u':' && p[0].isLetter() && p[0].unicode() < 128 ? 2 : 0;
}

// Where the last component starts and ends in `p`, once trailing separators and "."
// components are set aside; start == end when there is none.
struct Span {
  qsizetype start = 0;
  qsizetype end = 0;
};

Span last_span(const QString& p) {
  const qsizetype floor = drive_length(p);
  qsizetype end = p.size();
  while (true) {
    while (end > floor && is_separator(p[end - 1])) --end;
    qsizetype start = end;
    while (start > floor && !is_separator(p[start - 1])) --start;
    if (end - start == 1 && p[start] == u'.') {
      end = start;
      continue;
    }
    return {start, end};
  }
}

// A path text split for comparison: its drive letter (upper case, or none), whether it starts
// at a root, and the components that count.
struct PathParts {
  QChar drive;
  bool rooted = false;
  std::vector<QStringView> components;

  bool operator==(const PathParts&) const = default;
};

PathParts path_parts(const QString& p) {
  PathParts parts;
  const qsizetype floor = drive_length(p);
  if (floor > 0) parts.drive = p[0].toUpper();
  qsizetype i = floor;
  parts.rooted = i < p.size() && is_separator(p[i]);
  while (i < p.size()) {
    while (i < p.size() && is_separator(p[i])) ++i;
    const qsizetype start = i;
    while (i < p.size() && !is_separator(p[i])) ++i;
    const QStringView c = QStringView(p).mid(start, i - start);
    if (c.isEmpty()) continue;
    // "." counts only where it begins the path: "./a" is not "a".
    if (c == u"." && !(start == floor && !parts.rooted)) continue;
    parts.components.push_back(c);
  }
  return parts;
}

}  // namespace

bool same_path_text(const QString& a, const QString& b) { return path_parts(a) == path_parts(b); }

std::optional<QString> last_component(const QString& path) {
  const Span s = last_span(path);
  if (s.start == s.end) return std::nullopt;
  return path.mid(s.start, s.end - s.start);
}

QString file_stem(const QString& path) {
  const std::optional<QString> name = last_component(path);
  if (!name) return QStringLiteral("output");
  if (*name == u"..") return *name;
  const qsizetype dot = name->lastIndexOf(u'.');
  if (dot <= 0) return *name;
  return name->left(dot);
}

QString with_last_component(const QString& path, const QString& name) {
  const Span s = last_span(path);
  if (s.start == s.end) {
    const qsizetype floor = drive_length(path);
    if (path.size() > floor && !is_separator(path.back())) return path + u'\\' + name;
    return path + name;
  }
  return path.left(s.start) + name;
}

std::optional<QString> parent_folder(const QString& path) {
  const Span s = last_span(path);
  if (s.start == s.end) return std::nullopt;
  const qsizetype floor = drive_length(path);
  qsizetype end = s.start;
  while (end > floor && is_separator(path[end - 1])) --end;
  // A root keeps its separator: "/x" is in "/", "D:\x" in "D:\".
  if (end == floor && s.start > floor) end = floor + 1;
  if (end == 0) return std::nullopt;
  return path.left(end);
}

QString with_extension(const QString& path, const QString& ext) {
  const Span s = last_span(path);
  if (s.start == s.end) return path;
  const QString name = path.mid(s.start, s.end - s.start);
  if (name == u"..") return path;
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString stem = dot <= 0 ? name : name.left(dot);
  return path.left(s.start) + stem + u'.' + ext;
}

QString default_output_name(const QString& input, const QString& suffix, const QString& ext) {
  return with_last_component(input, QStringLiteral("%1_%2.%3").arg(file_stem(input), suffix, ext));
}

}  // namespace ferlo::gui
