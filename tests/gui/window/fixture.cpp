#include "window/fixture.hpp"

#include <unistd.h>

#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <stdexcept>

#include "support/ui_walk.hpp"

namespace ferlo::gui::test {

std::filesystem::path screenshot_path(const std::string& name) {
  const char* dir = std::getenv("FERLO_GUI_TEST_BINARY_DIR");
  std::filesystem::path base =
      dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
  base /= "screenshots";
  std::filesystem::create_directories(base);
  return base / name;
}

void WindowTest::SetUp() {
  home_ = std::filesystem::temp_directory_path() /
          ("ferlo-window-" + std::to_string(::getpid()) + "-" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(home_);
  std::filesystem::create_directories(home_);
  fakes_.env->vars["HOME"] = home_.string();
  fakes_.env->vars["USERPROFILE"] = home_.string();
  fakes_.platform->working = home_;
}

void WindowTest::TearDown() {
  session_.reset();
  std::filesystem::remove_all(home_);
}

void WindowTest::open(const QStringList& args) {
  auto s = GuiSession::open({fakes_.services(), test_renderer(), args});
  ASSERT_TRUE(s) << s.error();
  session_ = std::move(*s);
  session_->window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&session_->window()));
  settle();
}

void WindowTest::settle() {
  // One whole frame, so the layout has been polished.
  QSignalSpy frames(&session_->window(), &QQuickWindow::frameSwapped);
  session_->window().update();
  ASSERT_TRUE(frames.wait(10000));
}

void WindowTest::resize(int width, int height) {
  session_->window().resize(width, height);
  // A window asked to be smaller than its minimum grows to it over the next frames, its width
  // first, each once two frames agree on the minimum: settled once a frame leaves its size as
  // it was and that size is at least the minimum.
  QQuickWindow& w = session_->window();
  for (int frames = 0; frames < 8; ++frames) {
    const QSize before = w.size();
    settle();
    if (w.size() == before && w.size() == w.size().expandedTo(w.minimumSize())) break;
  }
}

QQuickItem* WindowTest::item(const QString& name) { return find_item(session_->window(), name); }

QQuickItem* WindowTest::need(const QString& name) {
  if (QQuickItem* found = item(name)) return found;
  // The test framework reports an exception from a test body as that test's failure, with its
  // text, and goes on with the next test.
  throw std::runtime_error("no item named " + name.toStdString());
}

QRectF scene_rect(QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

QRectF rect_in(QQuickItem* item, QQuickItem* parent) {
  return parent->mapRectFromItem(item, QRectF(0, 0, item->width(), item->height()));
}

void expect_near(const QRectF& got, const QRectF& want, const char* what) {
  EXPECT_NEAR(got.x(), want.x(), 0.5) << what;
  EXPECT_NEAR(got.y(), want.y(), 0.5) << what;
  EXPECT_NEAR(got.width(), want.width(), 0.5) << what;
  EXPECT_NEAR(got.height(), want.height(), 0.5) << what;
}

QPalette dark_palette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  p.setColor(QPalette::WindowText, Qt::white);
  return p;
}

}  // namespace ferlo::gui::test
