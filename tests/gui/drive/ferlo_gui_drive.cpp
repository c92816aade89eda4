// ferlo_gui_drive: runs the real ferlo_gui window in this process, through the program's own
// start-up, and works it from a short script. Test tooling, not part of the program.
//
//   ferlo_gui_drive [-e COMMAND]... [--script FILE|-] [-- PROGRAM ARGUMENTS...]
//
// Commands, one per line (blank lines and lines starting with # are skipped):
//   set NAME VALUE        write a window property (text escapes \n \t \\; lists split at tabs)
//   print NAME            write a property's value and a line feed to standard output
//   read OBJECT PROPERTY  write a property of the item named OBJECT (as the item shows it)
//   echo TEXT             write TEXT and a line feed to standard output
//   type OBJECT TEXT      focus the item named OBJECT and type TEXT into it
//   press OBJECT          run the item's accessible press action
//   click OBJECT [X Y]    click the item with the mouse: at its middle, or X, Y from its corner
//   drag OBJECT X1 Y1 X2 Y2  press the left button at X1, Y1 of the item, move, release at X2, Y2
//   key KEY               press and release a key on the window (a key name: Escape, Tab, A)
//   call NAME [ARGS]      invoke a callback of the window (arguments separated by tabs)
//   answer PATH           answer the next file dialog with PATH (several: separated by tabs)
//   answer-cancel         cancel the next file dialog
//   resize W H            set the window's size in logical pixels
//   wait NAME VALUE       until the property reads VALUE
//   wait-match NAME RE    until the property's value matches the regular expression
//   record NAME           from now on, note every value the property takes
//   recorded NAME         write the noted values, one per line
//   wait-idle             until no job runs
//   wait-view             until the 3D view shows a cloud with nothing more to load or move,
//                         and two more frames have been shown
//   wait-loaded           until the 3D view has drawn every node it chose for a cloud
//   view-budget N         set the 3D viewer's point budget (the viewer must exist)
//   view-drawn            write what the 3D viewer chose for its last frame: "<points> points
//                         in <n> of <m> nodes" (the chosen nodes held on the GPU, of all chosen)
//   wait-limit S          from now on, give up a wait after S seconds (60 at the start)
//   clock                 write the seconds since the driver started, to the millisecond
//   frames N              until N more frames have been drawn
//   wait-still            until three pictures of the window in a row, 150 ms apart, are alike
//   shot FILE             save a picture of the window as PNG
//   focus                 write the objectName of the item with the keyboard focus
//   dump                  write the accessible tree to standard output
//   items                 write the named items (name, x, y, width, height) to standard output
//   close                 close the window (the end of the script closes it too)
// A failed command prints "drive: line N: ..." and the driver ends with exit code 3;
// otherwise its exit code is the program's.
#include <QAccessible>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeySequence>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "bin/gui/app/gui_main.hpp"
#include "support/ui_walk.hpp"
#include "viewer/open.hpp"

namespace ferlo::gui::drive {
namespace {

QString unescape(const QString& s) {
  QString out;
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] != u'\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const QChar c = s[++i];
    out += c == u'n' ? QChar(u'\n') : c == u't' ? QChar(u'\t') : c;
  }
  return out;
}

// File dialogs answered from the script.
class ScriptDialogs final : public FileDialogs {
 public:
  std::deque<QStringList> answers;  // an empty list cancels
  bool missed = false;

  std::optional<QString> open_file(const FileDialogRequest&) override {
    auto a = next();
    return a && !a->isEmpty() ? std::optional<QString>(a->front()) : std::nullopt;
  }
  std::optional<QStringList> open_files(const FileDialogRequest&) override { return next(); }
  std::optional<QString> save_file(const FileDialogRequest&) override {
    auto a = next();
    return a && !a->isEmpty() ? std::optional<QString>(a->front()) : std::nullopt;
  }

 private:
  std::optional<QStringList> next() {
    if (answers.empty()) {
      std::fprintf(stderr, "drive: a file dialog opened with no answer given; cancelled\n");
      missed = true;
      return std::nullopt;
    }
    QStringList a = std::move(answers.front());
    answers.pop_front();
    if (a.isEmpty()) return std::nullopt;
    return a;
  }
};

struct Line {
  int number;
  QString command;
  QString rest;
};

class Driver : public QObject {
 public:
  Driver(std::vector<Line> lines, std::shared_ptr<ScriptDialogs> dialogs)
      : lines_(std::move(lines)), dialogs_(std::move(dialogs)) {}

  bool failed() const { return failed_ || dialogs_->missed; }

  void start(GuiSession& session) {
    session_ = &session;
    clock_.start();
    QAccessible::setActive(true);
    connect(&session.window(), &QQuickWindow::frameSwapped, this, [this] { ++frames_; });
    QTimer::singleShot(0, this, [this] { step(); });
  }

 private:
  MainWindowState& state() { return session_->state(); }
  QQuickWindow& window() { return session_->window(); }

  void fail(const Line& line, const QString& why) {
    std::fprintf(stderr, "drive: line %d: %s\n", line.number, why.toUtf8().constData());
    failed_ = true;
    window().close();
  }

  std::optional<QMetaProperty> property(const QString& name) {
    const QMetaObject* mo = state().metaObject();
    const int i = mo->indexOfProperty(name.toUtf8().constData());
    if (i < 0) return std::nullopt;
    return mo->property(i);
  }

  QString text_of(const QMetaProperty& p) {
    const QVariant v = p.read(&state());
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? u"true"_qs : u"false"_qs;
    if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(u'\n');
    if (v.typeId() == QMetaType::Float) return QString::number(v.toFloat(), 'g', 9);
    return v.toString();
  }

  bool write(const QMetaProperty& p, const QString& text) {
    QVariant v;
    switch (p.metaType().id()) {
      case QMetaType::Bool:
        if (text != u"true" && text != u"false") return false;
        v = text == u"true";
        break;
      case QMetaType::Int: {
        bool ok = false;
        v = text.toInt(&ok);
        if (!ok) return false;
        break;
      }
      case QMetaType::Float: {
        bool ok = false;
        v = text.toFloat(&ok);
        if (!ok) return false;
        break;
      }
      case QMetaType::QStringList:
        v = unescape(text).split(u'\t');
        break;
      default:
        v = unescape(text);
    }
    return p.write(&state(), v);
  }

  // Invokes the window's callback `name` with the arguments converted to its parameter types.
  bool invoke(const QString& name, const QStringList& args) {
    const QMetaObject* mo = state().metaObject();
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
      const QMetaMethod m = mo->method(i);
      if (m.methodType() != QMetaMethod::Signal || QString::fromLatin1(m.name()) != name ||
          m.parameterCount() != args.size()) {
        continue;
      }
      std::vector<QVariant> values;
      for (int a = 0; a < m.parameterCount(); ++a) {
        QVariant v(args[a]);
        if (!v.convert(m.parameterMetaType(a))) return false;
        values.push_back(std::move(v));
      }
      QGenericArgument g[4];
      if (values.size() > 4) return false;
      // The type names are kept here: an argument holds only a pointer to its name's bytes.
      std::vector<QByteArray> type_names;
      for (size_t a = 0; a < values.size(); ++a) {
        type_names.push_back(m.parameterTypeName(static_cast<int>(a)));
      }
      for (size_t a = 0; a < values.size(); ++a) {
        g[a] = QGenericArgument(type_names[a].constData(), values[a].constData());
      }
      return m.invoke(&state(), Qt::DirectConnection, g[0], g[1], g[2], g[3]);
    }
    return false;
  }

  QQuickItem* item(const Line& line, const QString& name) {
    QQuickItem* found = test::find_item(window(), name);
    if (found == nullptr) fail(line, u"no item named "_qs + name);
    return found;
  }

  // Checks `done` whenever the event loop is idle for a moment, until it holds or time runs out.
  // The time is the clock's: with slow frames the timer's ticks come far apart, and counting
  // them would stretch a wait of seconds into minutes.
  void wait_until(const Line& line, std::function<bool()> done) {
    auto timer = new QTimer(this);
    QElapsedTimer since;
    since.start();
    timer->setInterval(5);
    connect(timer, &QTimer::timeout, this, [this, timer, since, line, done] {
      if (done()) {
        timer->deleteLater();
        step();
      } else if (since.elapsed() > wait_limit_ms_) {
        timer->deleteLater();
        fail(line, u"gave up waiting"_qs);
      }
    });
    timer->start();
  }

  void step() {
    if (failed_) return;
    if (next_ >= lines_.size()) {
      window().close();
      return;
    }
    const Line line = lines_[next_++];
    const QString& cmd = line.command;
    const QString& rest = line.rest;
    auto continue_soon = [this] { QTimer::singleShot(0, this, [this] { step(); }); };

    if (cmd == u"set" || cmd == u"wait") {
      const qsizetype sp = rest.indexOf(u' ');
      const QString name = sp < 0 ? rest : rest.left(sp);
      const QString value = sp < 0 ? QString() : rest.mid(sp + 1);
      auto p = property(name);
      if (!p) return fail(line, u"no property "_qs + name);
      if (cmd == u"set") {
        if (!write(*p, value))
          return fail(line, u"cannot set "_qs + name + QStringLiteral(" to ") + value);
        return continue_soon();
      }
      const QString want = unescape(value);
      return wait_until(line, [this, p, want] { return text_of(*p) == want; });
    }
    if (cmd == u"print") {
      auto p = property(rest);
      if (!p) return fail(line, u"no property "_qs + rest);
      std::fputs((text_of(*p) + u'\n').toUtf8().constData(), stdout);
      std::fflush(stdout);
      return continue_soon();
    }
    if (cmd == u"read") {
      const QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
      if (words.size() != 2) return fail(line, u"read needs an item and a property"_qs);
      QQuickItem* target = item(line, words[0]);
      if (target == nullptr) return;
      const QVariant v = target->property(words[1].toUtf8().constData());
      if (!v.isValid())
        return fail(line, words[0] + QStringLiteral(" has no property ") + words[1]);
      std::fputs((v.toString() + u'\n').toUtf8().constData(), stdout);
      std::fflush(stdout);
      return continue_soon();
    }
    if (cmd == u"type") {
      const qsizetype sp = rest.indexOf(u' ');
      QQuickItem* target = item(line, sp < 0 ? rest : rest.left(sp));
      if (target == nullptr) return;
      target->forceActiveFocus();
      for (QChar c : sp < 0 ? QString() : unescape(rest.mid(sp + 1))) {
        QTest::sendKeyEvent(QTest::Click, &window(), Qt::Key(c.toUpper().unicode()), QString(c),
                            Qt::NoModifier);
      }
      return continue_soon();
    }
    if (cmd == u"press") {
      QQuickItem* target = item(line, rest);
      if (target == nullptr) return;
      if (!test::press_accessible(target))
        return fail(line, rest + QStringLiteral(" has no press action"));
      return continue_soon();
    }
    if (cmd == u"click") {
      const QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
      if (words.size() != 1 && words.size() != 3)
        return fail(line, u"click needs an item, and maybe a point in it"_qs);
      QQuickItem* target = item(line, words.value(0));
      if (target == nullptr) return;
      const QPointF at = words.size() == 3 ? QPointF(words[1].toDouble(), words[2].toDouble())
                                           : QPointF(target->width() / 2, target->height() / 2);
      QTest::mouseClick(&window(), Qt::LeftButton, {}, target->mapToScene(at).toPoint());
      return continue_soon();
    }
    if (cmd == u"drag") {
      const QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
      if (words.size() != 5) return fail(line, u"drag needs an item and two points in it"_qs);
      QQuickItem* target = item(line, words[0]);
      if (target == nullptr) return;
      const QPointF from(words[1].toDouble(), words[2].toDouble());
      const QPointF to(words[3].toDouble(), words[4].toDouble());
      const auto at = [&](double t) {
        return target->mapToScene(from + (to - from) * t).toPoint();
      };
      QTest::mousePress(&window(), Qt::LeftButton, {}, at(0));
      // In steps, as a hand moves, each one an event of its own.
      for (int i = 1; i <= 10; ++i) QTest::mouseMove(&window(), at(i / 10.0), 10);
      QTest::mouseRelease(&window(), Qt::LeftButton, {}, at(1), 10);
      return continue_soon();
    }
    if (cmd == u"key") {
      const QKeySequence seq(rest);
      // A name the toolkit does not know parses as the unknown key, which the toolkit's key
      // events abort on.
      if (seq.isEmpty() || seq[0].key() == Qt::Key_unknown) {
        return fail(line, u"no key named "_qs + rest);
      }
      QTest::keyClick(&window(), seq[0].key(), seq[0].keyboardModifiers());
      return continue_soon();
    }
    if (cmd == u"call") {
      const qsizetype sp = rest.indexOf(u' ');
      const QString name = sp < 0 ? rest : rest.left(sp);
      const QStringList args = sp < 0 ? QStringList() : unescape(rest.mid(sp + 1)).split(u'\t');
      if (!invoke(name, args)) return fail(line, u"cannot call "_qs + rest);
      return continue_soon();
    }
    if (cmd == u"answer") {
      dialogs_->answers.push_back(unescape(rest).split(u'\t'));
      return continue_soon();
    }
    if (cmd == u"answer-cancel") {
      dialogs_->answers.push_back(QStringList());
      return continue_soon();
    }
    if (cmd == u"resize") {
      const QStringList wh = rest.split(u' ', Qt::SkipEmptyParts);
      if (wh.size() != 2) return fail(line, u"resize needs a width and a height"_qs);
      window().resize(wh[0].toInt(), wh[1].toInt());
      return continue_soon();
    }
    if (cmd == u"wait-match") {
      const qsizetype sp = rest.indexOf(u' ');
      auto p = property(sp < 0 ? rest : rest.left(sp));
      if (!p) return fail(line, u"no property "_qs + rest);
      const QRegularExpression re(sp < 0 ? QString() : rest.mid(sp + 1));
      if (!re.isValid()) return fail(line, u"not a regular expression: "_qs + rest.mid(sp + 1));
      return wait_until(line, [this, p, re] { return re.match(text_of(*p)).hasMatch(); });
    }
    if (cmd == u"record") {
      auto p = property(rest);
      if (!p) return fail(line, u"no property "_qs + rest);
      auto noted = std::make_shared<QStringList>();
      recorded_[rest] = noted;
      auto note = [this, p, noted] { noted->push_back(text_of(*p)); };
      bool connected = false;
#define FERLO_DRIVE_WATCH(type, name, start)                                                \
  if (rest == QStringLiteral(#name)) {                                                      \
    connected =                                                                             \
        static_cast<bool>(connect(&state(), &MainWindowState::name##_changed, this, note)); \
  }
      FERLO_MAIN_WINDOW_PROPERTIES(FERLO_DRIVE_WATCH)
#undef FERLO_DRIVE_WATCH
      if (!connected) return fail(line, rest + QStringLiteral(" cannot be recorded"));
      return continue_soon();
    }
    if (cmd == u"recorded") {
      auto it = recorded_.find(rest);
      if (it == recorded_.end()) return fail(line, rest + QStringLiteral(" is not recorded"));
      for (const QString& v : *it->second) std::fputs((v + u'\n').toUtf8().constData(), stdout);
      std::fflush(stdout);
      return continue_soon();
    }
    if (cmd == u"wait-idle") {
      return wait_until(line, [this] { return !state().job_running(); });
    }
    if (cmd == u"wait-view") {
      auto settled_at = std::make_shared<int>(-1);
      return wait_until(line, [this, settled_at] {
        bool settled = false;
        {
          auto h = session_->viewer()->borrow();
          settled = h->viewer && h->viewer->cloud && h->shown_target != 0 &&
                    !viewer::view_needs_redraw(*h->viewer);
        }
        if (!settled) {
          *settled_at = -1;
        } else if (*settled_at < 0) {
          *settled_at = frames_;
        }
        const bool done = settled && frames_ >= *settled_at + 2;
        if (!done) window().update();
        return done;
      });
    }
    if (cmd == u"wait-loaded") {
      return wait_until(line, [this] {
        auto h = session_->viewer()->borrow();
        const bool done =
            h->viewer && h->viewer->cloud && !h->viewer->drawn.empty() && !h->viewer->loading;
        if (!done) window().update();
        return done;
      });
    }
    if (cmd == u"view-budget" || cmd == u"view-drawn") {
      auto h = session_->viewer()->borrow();
      if (!h->viewer) return fail(line, u"the 3D viewer does not exist (yet)"_qs);
      if (cmd == u"view-drawn") {
        const viewer::Viewer& v = *h->viewer;
        uint64_t points = 0, held = 0;
        for (const auto& key : v.drawn) {
          const auto node = v.gpu_nodes.find(key);
          if (node == v.gpu_nodes.end()) continue;
          points += node->second.point_count;
          ++held;
        }
        std::fprintf(stdout, "%llu points in %llu of %zu nodes\n",
                     static_cast<unsigned long long>(points), static_cast<unsigned long long>(held),
                     v.drawn.size());
        std::fflush(stdout);
        return continue_soon();
      }
      bool ok = false;
      const qulonglong budget = rest.toULongLong(&ok);
      if (!ok) return fail(line, u"not a point count: "_qs + rest);
      h->viewer->point_budget = budget;
      h->viewer->redraw = true;
      window().update();
      return continue_soon();
    }
    if (cmd == u"wait-limit") {
      bool ok = false;
      const double seconds = rest.toDouble(&ok);
      if (!ok || !(seconds > 0)) return fail(line, u"not a number of seconds: "_qs + rest);
      wait_limit_ms_ = static_cast<int>(seconds * 1000);
      return continue_soon();
    }
    if (cmd == u"clock") {
      std::fprintf(stdout, "%.3f\n", static_cast<double>(clock_.elapsed()) / 1000);
      std::fflush(stdout);
      return continue_soon();
    }
    if (cmd == u"frames") {
      const int until = frames_ + rest.toInt();
      window().update();
      return wait_until(line, [this, until] {
        if (frames_ < until) window().update();
        return frames_ >= until;
      });
    }
    if (cmd == u"wait-still") {
      auto last = std::make_shared<QImage>();
      auto alike = std::make_shared<int>(0);
      QElapsedTimer since;
      since.start();
      auto timer = new QTimer(this);
      timer->setInterval(150);
      connect(timer, &QTimer::timeout, this, [this, timer, last, alike, since, line] {
        QImage now = window().grabWindow();
        *alike = !last->isNull() && now == *last ? *alike + 1 : 0;
        *last = std::move(now);
        if (*alike >= 2) {
          timer->deleteLater();
          step();
        } else if (since.elapsed() > wait_limit_ms_) {
          timer->deleteLater();
          fail(line, u"the picture did not settle"_qs);
        }
      });
      timer->start();
      return;
    }
    if (cmd == u"shot") {
      if (!window().grabWindow().save(rest, "PNG")) return fail(line, u"cannot save "_qs + rest);
      return continue_soon();
    }
    if (cmd == u"echo") {
      std::fputs((rest + u'\n').toUtf8().constData(), stdout);
      std::fflush(stdout);
      return continue_soon();
    }
    if (cmd == u"focus") {
      QQuickItem* f = window().activeFocusItem();
      std::fputs(((f ? f->objectName() : QString()) + u'\n').toUtf8().constData(), stdout);
      std::fflush(stdout);
      return continue_soon();
    }
    if (cmd == u"dump") {
      std::fputs(test::dump_accessible_tree(window()).toUtf8().constData(), stdout);
      std::fflush(stdout);
      return continue_soon();
    }
    if (cmd == u"items") {
      std::fputs(test::dump_item_tree(window()).toUtf8().constData(), stdout);
      std::fflush(stdout);
      return continue_soon();
    }
    if (cmd == u"close") {
      window().close();
      return;
    }
    fail(line, u"unknown command "_qs + cmd);
  }

  std::vector<Line> lines_;
  size_t next_ = 0;
  std::shared_ptr<ScriptDialogs> dialogs_;
  GuiSession* session_ = nullptr;
  int frames_ = 0;
  QElapsedTimer clock_;
  int wait_limit_ms_ = 60000;
  bool failed_ = false;
  std::map<QString, std::shared_ptr<QStringList>> recorded_;
};

void add_line(std::vector<Line>& lines, int number, QString text) {
  text = text.trimmed();
  if (text.isEmpty() || text.startsWith(u'#')) return;
  const qsizetype sp = text.indexOf(u' ');
  lines.push_back({number, sp < 0 ? text : text.left(sp), sp < 0 ? QString() : text.mid(sp + 1)});
}

}  // namespace
}  // namespace ferlo::gui::drive

int main(int argc, char** argv) {
  using namespace ferlo::gui;
  std::vector<drive::Line> lines;
  std::vector<char*> program_args{argv[0]};
  int command_number = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      for (++i; i < argc; ++i) program_args.push_back(argv[i]);
      break;
    }
    if (a == "-e" && i + 1 < argc) {
      drive::add_line(lines, ++command_number, QString::fromLocal8Bit(argv[++i]));
    } else if (a == "--script" && i + 1 < argc) {
      const std::string path = argv[++i];
      QFile f;
      const bool opened = path == "-" ? f.open(stdin, QIODevice::ReadOnly)
                                      : (f.setFileName(QString::fromLocal8Bit(path.c_str())),
                                         f.open(QIODevice::ReadOnly));
      if (!opened) {
        std::fprintf(stderr, "drive: cannot read %s\n", path.c_str());
        return 3;
      }
      int n = 0;
      for (const QString& l : QString::fromUtf8(f.readAll()).split(u'\n'))
        drive::add_line(lines, ++n, l);
    } else {
      std::fprintf(stderr,
                   "usage: ferlo_gui_drive [-e COMMAND]... [--script FILE|-] [-- ARGS...]\n");
      return 3;
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }

  auto dialogs = std::make_shared<drive::ScriptDialogs>();
  drive::Driver driver(std::move(lines), dialogs);
  GuiMainOptions options;
  options.strict_qml = true;
  options.adjust_services = [dialogs](Services& s) { s.file_dialogs = dialogs; };
  options.on_ready = [&driver](GuiSession& session) { driver.start(session); };
  int pargc = static_cast<int>(program_args.size());
  program_args.push_back(nullptr);
  const int rc = gui_main(pargc, program_args.data(), options);
  return driver.failed() ? 3 : rc;
}
