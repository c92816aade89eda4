/*
 * Builds the About texts from the version, the settings, the services and the window's state, and
 * carries out small window commands. Opening About refreshes its details before raising the shown
 * flag, while each closer only lowers its own flag. The notices document is read from the
 * program's resources and, separately, a table in such a document can be cut down to plain aligned
 * rows.
 */
#include "bin/gui/about.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <algorithm>

#include "base/text.hpp"
#include "base/version.hpp"

namespace ferlo::gui {
namespace {

QString version_text() {
  return QString::fromLatin1(ferlo::kVersionText.data(), kVersionText.size());
}

// Pads on the right but never cuts, so a longer text pushes the columns after it to the right.
QString padded(const QString& s, qsizetype width) {
  return s.size() >= width ? s : s + QString(width - s.size(), u' ');
}

QString trim_char(QString s, QChar c) {
  while (s.startsWith(c)) s.remove(0, 1);
  while (s.endsWith(c)) s.chop(1);
  return s;
}

}  // namespace

QString about_title_text() { return QStringLiteral("Ferlo ") + version_text(); }

QString about_credit_text() {
  return QStringLiteral(
      "Ferlo point-cloud utilities for survey work, by the Ferlo developers. "
      "For help, send the support details above with your question.");
}

QString build_details_text(const MainWindowState& window, const CoreContext& core) {
  // One snapshot feeds the threads, output and RAM lines, so a settings change between them cannot
  // mix old and new values.
  const GuiSettings s = core.settings->snapshot();
  const Services& sv = core.services;
  const std::string threads =
      s.threads == 0 ? std::string("every core") : std::to_string(s.threads);
  const auto settings = settings_path(*sv.environment);
  const std::string geoid =
      window.adjust_geoid().isEmpty() ? std::string("none") : window.adjust_geoid().toStdString();
  const std::string text = ferlo::format(
      "Ferlo {}\nbuilt for {}\nthreads: {} (of {} cores)\noutput: .{}\northo RAM ceiling: {} GB\n"
      "geoid: {}\nsettings: {}\ncatalogue: {} entries",
      ferlo::kVersionText, sv.platform->os_word(), threads, sv.platform->logical_processors(),
      s.output_ext, s.ortho_ram_gb, geoid, settings ? settings->string() : std::string(),
      sv.catalogue.crs_entries());
  return QString::fromStdString(text);
}

QString components_section(const QString& markdown) {
  // A missing start heading falls back to the top of the text and a missing end heading to its
  // bottom, so a bare table still gives its rows.
  qsizetype start = markdown.indexOf(u"## Components");
  if (start < 0) start = 0;
  // Searching from start keeps the end from falling before it, and the leading newline ties the
  // match to the beginning of a line.
  qsizetype end = markdown.indexOf(u"\n## Licence texts", start);
  if (end < 0) end = markdown.size();
  QStringList out;
  for (const QString& line : markdown.mid(start, end - start).split(u'\n')) {
    // Only rows whose first cell opens with a backtick pass, which drops prose, blank lines and
    // the table's dashed ruler.
    if (!line.startsWith(u"| `")) continue;
    // The outer bars go first, or the split would give an empty cell at each end and shift the
    // name out of cells[0].
    const QStringList cells = trim_char(line, u'|').split(u'|');
    // A row with fewer than three cells is kept as it stands, since the line built below reads
    // cells 0 to 2.
    if (cells.size() < 3) {
      out.push_back(line);
      continue;
    }
    // With a name of up to 28 characters and a version of up to 12, the version starts at offset
    // 29 and the licence at 42.
    out.push_back(padded(trim_char(cells[0].trimmed(), u'`'), 28) + u' ' +
                  padded(cells[1].trimmed(), 12) + u' ' + cells[2].trimmed());
  }
  return out.join(u'\n');
}

QString notices_document() {
  QFile f(QStringLiteral(":/ferlo/THIRD_PARTY_NOTICES.md"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

void show_about(MainWindowState& window, const CoreContext& core) {
  window.set_about_details(build_details_text(window, core));
  window.set_about_shown(true);
}

void close_about(MainWindowState& window) { window.set_about_shown(false); }
void close_speed_test(MainWindowState& window) { window.set_speed_test_shown(false); }
void close_stockpile_volume(MainWindowState& window) { window.set_stockpile_shown(false); }

void quit_app() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  // The queued call returns at once and the quit runs later, from the event loop of the
  // application object's thread.
  QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

void tab_changed(WindowControl& window, int tab) {
  if (tab != 7) return;
  const QSizeF size = window.logical_size();
  if (size.width() < 1000 || size.height() < 720) {
    // Each side is raised by itself and neither shrinks: 1600 x 600 becomes 1600 x 780. A window
    // of 1050 x 800 passes the test above and keeps its size, although it is narrower than 1100.
    window.set_logical_size(QSizeF(std::max(size.width(), 1100.0), std::max(size.height(), 780.0)));
  }
  window.request_redraw();
}

}  // namespace ferlo::gui
