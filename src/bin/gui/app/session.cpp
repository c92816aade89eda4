#include "bin/gui/app/session.hpp"

#include <QtQml/qqmlextensionplugin.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QSGRendererInterface>
#include <thread>

#include "bin/gui/app/native_services.hpp"
#include "bin/gui/app/viewer_hook.hpp"
#include "bin/gui/trackers.hpp"
#include "tab_icons.hpp"
#include "viewer/views.hpp"

Q_IMPORT_QML_PLUGIN(FerloPlugin)

namespace ferlo::gui {
namespace {

// The window's close (its title bar, or a quit that closes it) while a job runs: the job is
// cancelled and the window stays until the job's result has come back.
class CloseWhenIdle final : public QObject {
 public:
  CloseWhenIdle(MainWindowState& state, std::shared_ptr<JobControl> jobs, QObject* parent)
      : QObject(parent), state_(state), jobs_(std::move(jobs)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && hold_quit_for_job(state_, *jobs_)) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  MainWindowState& state_;
  std::shared_ptr<JobControl> jobs_;
};

// Keeps the window at least as large as the minimum of what it shows, which changes with the
// tab, the rows a page shows and the 3D View's panels. A window manager would hold a window to
// the minimum it reports, but not every display server has one, so the window grows itself
// when its frames are drawn smaller than their minimum. Only a settled minimum is taken: the
// one two frames in a row report at the window's present size. Right after a change of size
// or tab a frame can still report the minimum of the size before (the least height follows
// the width, as the tab strip wraps into fewer rows), or one the layout passes through while
// it settles; growing to one of those would leave the window larger than it needs, since it
// never shrinks by itself. For the same reason the width goes first, and the height is taken
// at the new width.
void keep_at_least_minimum(QQuickWindow& window) {
  struct Seen {
    QSize size{-1, -1};
    QSize least{-1, -1};
  };
  auto seen = std::make_shared<Seen>();
  const auto grow = [&window, seen] {
    const QSize now = window.size(), least = window.minimumSize();
    if (now == now.expandedTo(least)) {
      *seen = Seen{};
      return;
    }
    const bool settled = seen->size == now && seen->least == least;
    *seen = Seen{now, least};
    if (!settled) {
      window.update();  // a second frame to confirm it
      return;
    }
    *seen = Seen{};
    if (now.width() < least.width()) {
      window.resize(least.width(), now.height());
    } else {
      window.resize(now.width(), least.height());
    }
  };
  QObject::connect(&window, &QQuickWindow::frameSwapped, &window, grow);
  grow();
}

}  // namespace

void prepare_qt_process() {
  // The viewer's hook draws on the UI thread, with every other window's work.
  qputenv("QSG_RENDER_LOOP", "basic");
  QQuickStyle::setStyle(QStringLiteral("Basic"));
}

Result<std::unique_ptr<GuiSession>> GuiSession::open(SessionOptions options) {
  std::unique_ptr<GuiSession> s(new GuiSession());
  s->state_ = std::make_unique<MainWindowState>();
  s->core_ = std::make_shared<CoreContext>();
  s->core_->services = std::move(options.services);
  MainWindowState& state = *s->state_;

  // The main window.
  s->engine_ = std::make_unique<QQmlEngine>();
  s->engine_->addImportPath(QStringLiteral("qrc:/"));
  add_image_providers(*s->engine_);
  QQmlEngine::setObjectOwnership(&state, QQmlEngine::CppOwnership);
  QQmlComponent component(s->engine_.get(), QUrl(QStringLiteral("qrc:/Ferlo/Main.qml")));
  if (component.isError()) return make_error(component.errorString().trimmed().toStdString());
  QObject* made = component.createWithInitialProperties({{"ui", QVariant::fromValue(&state)}});
  s->window_.reset(qobject_cast<QQuickWindow*>(made));
  if (!s->window_) {
    delete made;
    return make_error(component.isError() ? component.errorString().trimmed().toStdString()
                                          : std::string("the main window could not be created"));
  }
  s->window_->setIcon(QIcon(QStringLiteral(":/Ferlo/icons/ferlo-256.png")));
  s->core_->window = std::make_shared<QuickWindowControl>(s->window_.get());
  // The tab strip follows the window's width. The trackers start from the new window's values,
  // so none of them acts for those.
  state.set_window_width(static_cast<float>(s->window_->width()));
  QObject::connect(s->window_.get(), &QWindow::widthChanged, &state,
                   [&state](int width) { state.set_window_width(static_cast<float>(width)); });
  install_change_trackers(state);
  keep_at_least_minimum(*s->window_);

  // The viewer's state, and with the GPU renderer its hook and callbacks.
  const UiAnchor anchor{std::this_thread::get_id(), &state};
  s->viewer_ = std::make_shared<ViewerHolder>(
      loader_thread_count(s->core_->services.platform->logical_processors()));
  {
    const Environment& env = *s->core_->services.environment;
    s->viewer_->borrow()->views_file = viewer::views_path(env.get("USERPROFILE"), env.get("HOME"));
  }
  if (options.renderer.gpu) {
    const bool accepted = ViewerHook::register_on(s->window_.get(), s->viewer_, &state);
    state.set_view_available(accepted);
    if (accepted) install_view_callbacks(state, anchor, s->viewer_, s->core_);
    // Qt may still fall back from OpenGL when the window's scene graph starts.
    QQuickWindow* w = s->window_.get();
    QObject::connect(w, &QQuickWindow::sceneGraphInitialized, &state, [w, &state] {
      if (w->rendererInterface()->graphicsApi() != QSGRendererInterface::OpenGL) {
        state.set_view_available(false);
      }
    });
  } else {
    state.set_view_available(false);
  }

  apply_start_environment(state, *s->core_->services.environment);
  load_start_settings(state, *s->core_);
  fill_start_values(state, anchor, *s->core_, options.args);
  s->callbacks_ = install_callbacks(state, anchor, s->core_);
  s->window_->installEventFilter(new CloseWhenIdle(state, s->callbacks_.jobs, s->window_.get()));
  return s;
}

GuiSession::~GuiSession() {
  // No job thread outlives the window: one still running is cancelled and waited for.
  if (callbacks_.jobs) {
    callbacks_.jobs->cancel->store(true);
    callbacks_.jobs->workers->wait_for_none();
  }
  // A save of an edited copy cannot be cancelled: it is waited for, so the copy is whole.
  if (core_) core_->saves->wait_for_none();
  window_.reset();
  engine_.reset();
}

Status GuiSession::run() {
  window_->show();
  QCoreApplication::exec();
  window_->hide();
  // A loop that ended some other way while a job ran: the job is cancelled, so its partial
  // output goes, and waited for.
  callbacks_.jobs->cancel->store(true);
  callbacks_.jobs->workers->wait_for_none();
  core_->saves->wait_for_none();
  return ok_status();
}

}  // namespace ferlo::gui
