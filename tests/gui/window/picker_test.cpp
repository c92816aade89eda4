// The native file dialogs as the program opens them, and the CRS picker in the whole window.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>

#include "bin/gui/app/native_services.hpp"
#include "bin/gui/file_picking.hpp"
#include "support/pixels.hpp"
#include "support/print.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

namespace fs = std::filesystem;

// What the test saw of the dialog the program opened.
struct SeenDialog {
  bool opened = false;
  QStringList filters;
  QString folder;
  QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
  bool confirms_overwrite = false;
  QStringList listed;  // the file names the dialog offers under its first filter
  bool asked_to_replace = false;
  // Works the dialog; it ends with this record.
  std::unique_ptr<QTimer> timer;
};

// Works the next modal file dialog from inside its own event loop: waits until it lists the
// folder, notes what it shows, then chooses `choice` (or cancels when it is empty). A question
// the dialog asks afterwards is noted and answered yes.
void answer_next_dialog(SeenDialog& seen, const QString& choice, int expected_listed) {
  seen.timer = std::make_unique<QTimer>();
  QTimer* timer = seen.timer.get();
  timer->setInterval(10);
  auto ticks = std::make_shared<int>(0);
  auto mine = std::make_shared<QPointer<QFileDialog>>();
  QObject::connect(timer, &QTimer::timeout, timer, [=, &seen] {
    if (++*ticks > 1000) {
      timer->stop();
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
      return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      seen.asked_to_replace = true;
      box->button(QMessageBox::Yes)->click();
      return;
    }
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (seen.opened) {
      // Answered: done once that dialog has gone.
      if (dialog == nullptr || dialog != mine->data()) timer->stop();
      return;
    }
    if (dialog == nullptr) return;
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    if (view == nullptr || view->model() == nullptr) return;
    const QModelIndex root = view->rootIndex();
    if (view->model()->rowCount(root) < expected_listed) return;
    seen.opened = true;
    *mine = dialog;
    seen.filters = dialog->nameFilters();
    seen.folder = dialog->directory().absolutePath();
    seen.mode = dialog->acceptMode();
    seen.confirms_overwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
    for (int r = 0; r < view->model()->rowCount(root); ++r) {
      seen.listed << view->model()->index(r, 0, root).data().toString();
    }
    seen.listed.sort();
    // Answered from the event loop, so a question it asks meets this timer again.
    // Typed into the name field, as a user would (selectFile leaves a focused field alone).
    QTimer::singleShot(0, dialog, [dialog, choice] {
      if (choice.isEmpty()) {
        dialog->reject();
        return;
      }
      if (auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"))) {
        list->selectionModel()->clear();
      }
      if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        name->setText(choice);
      }
      static_cast<QDialog*>(dialog)->accept();
    });
  });
  timer->start();
}

class NativeDialogs : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ferlo-dialogs-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* name : {"a.laz", "b.las", "site.copc.laz", "notes.txt", "UPPER.LAZ"}) {
      std::ofstream(dir_ / name) << "x";
    }
  }
  void TearDown() override { fs::remove_all(dir_); }
  QString folder() const { return QString::fromStdString(dir_.string()); }
  QString file(const char* name) const { return QString::fromStdString((dir_ / name).string()); }

  fs::path dir_;
  NativeFileDialogs dialogs_;
};

TEST_F(NativeDialogs, OpenShowsTheFiltersInTheStartFolder) {
  FileDialogRequest r;
  r.filters = file_filters(FilterSet::PointCloud);
  r.start_folder = folder();
  SeenDialog seen;
  answer_next_dialog(seen, file("b.las"), 4);
  EXPECT_EQ(dialogs_.open_file(r), file("b.las"));
  ASSERT_TRUE(seen.opened);
  EXPECT_EQ(seen.filters, (QStringList{u"LAS / LAZ (*.las *.laz)"_qs, u"All files (*)"_qs}));
  EXPECT_EQ(seen.folder, folder());
  EXPECT_EQ(seen.mode, QFileDialog::AcceptOpen);
  EXPECT_EQ(seen.listed,
            (QStringList{u"UPPER.LAZ"_qs, u"a.laz"_qs, u"b.las"_qs, u"site.copc.laz"_qs}));
}

TEST_F(NativeDialogs, TheCopcFilterStillFiltersLaz) {
  // Qt reads the pattern from the last bracketed group, so the name's own brackets are kept.
  FileDialogRequest r;
  r.filters = file_filters(FilterSet::Copc);
  r.start_folder = folder();
  EXPECT_EQ(qt_filter_text(r.filters), u"COPC (.copc.laz) (*.laz);;All files (*)");
  SeenDialog seen;
  answer_next_dialog(seen, QString(), 3);
  EXPECT_FALSE(dialogs_.open_file(r));
  ASSERT_TRUE(seen.opened);
  EXPECT_EQ(seen.listed, (QStringList{u"UPPER.LAZ"_qs, u"a.laz"_qs, u"site.copc.laz"_qs}));
}

TEST_F(NativeDialogs, SaveDoesNotAskAboutAnExistingFileUnlessTold) {
  FileDialogRequest r;
  r.filters = file_filters(FilterSet::Output);
  r.start_folder = folder();
  SeenDialog seen;
  answer_next_dialog(seen, file("a.laz"), 2);
  EXPECT_EQ(dialogs_.save_file(r), file("a.laz"));
  ASSERT_TRUE(seen.opened);
  EXPECT_EQ(seen.mode, QFileDialog::AcceptSave);
  EXPECT_FALSE(seen.confirms_overwrite);
  EXPECT_FALSE(seen.asked_to_replace);
  EXPECT_EQ(seen.listed, (QStringList{u"UPPER.LAZ"_qs, u"a.laz"_qs, u"site.copc.laz"_qs}));

  // A dialog told to ask does ask.
  r.confirm_overwrite = true;
  SeenDialog asking;
  answer_next_dialog(asking, file("a.laz"), 2);
  EXPECT_EQ(dialogs_.save_file(r), file("a.laz"));
  EXPECT_TRUE(asking.confirms_overwrite);
  EXPECT_TRUE(asking.asked_to_replace);
}

TEST_F(NativeDialogs, SeveralFilesAndAProposedName) {
  FileDialogRequest r;
  r.filters = file_filters(FilterSet::PointCloud);
  r.start_folder = folder();
  SeenDialog seen;
  answer_next_dialog(seen, QString(), 4);
  EXPECT_FALSE(dialogs_.open_files(r));
  EXPECT_TRUE(seen.opened);
  r.proposed_name = u"new.laz"_qs;
  SeenDialog named;
  answer_next_dialog(named, file("new.laz"), 2);
  EXPECT_EQ(dialogs_.save_file(r), file("new.laz"));
  EXPECT_EQ(named.folder, folder());
}

class CrsPickerWindow : public WindowTest {
 protected:
  MainWindowState& ui() { return session_->state(); }
  QQuickWindow& win() { return session_->window(); }
  void type_text(const QString& text) {
    for (QChar c : text) QTest::keyClick(&win(), c.toLatin1());
  }
  void open_picker(const QString& key) {
    emit ui().pick_path(key);
    settle();
  }
  // The result rows the list has made, top to bottom.
  std::vector<QQuickItem*> rows() {
    std::vector<QQuickItem*> out;
    for (QQuickItem* i : all_items(win())) {
      if (i->objectName() == u"CrsPickerRow" && i->isVisible()) out.push_back(i);
    }
    std::sort(out.begin(), out.end(),
              [](QQuickItem* a, QQuickItem* b) { return scene_rect(a).y() < scene_rect(b).y(); });
    return out;
  }
};

TEST_F(CrsPickerWindow, ItsPanelFollowsTheWindow) {
  open();
  resize(1000, 720);
  open_picker(u"r-from"_qs);
  ASSERT_NE(item(u"CrsPicker"_qs), nullptr);
  const QRectF panel = scene_rect(item(u"panel"_qs));
  EXPECT_EQ(panel, QRectF(50, 72, 900, 576));
  EXPECT_EQ(scene_rect(item(u"backdrop_touch"_qs)), QRectF(0, 0, 1000, 720));
  EXPECT_EQ(item(u"crs_picker_title"_qs)->property("text").toString(), u"Reproject from");
  const QRectF title = scene_rect(item(u"crs_picker_title"_qs));
  const QRectF query = scene_rect(item(u"crs_picker_query"_qs));
  const QRectF list = scene_rect(item(u"crs_picker_results"_qs));
  const QRectF cancel = scene_rect(item(u"close_crs_picker"_qs));
  const QRectF design = scene_rect(item(u"open_ldp_design"_qs));
  EXPECT_EQ(title.topLeft(), QPointF(64, 86));
  EXPECT_EQ(title.height(), std::ceil(item(u"crs_picker_title"_qs)->implicitHeight()));
  EXPECT_EQ(query.top(), title.bottom() + 8);
  EXPECT_EQ(query.height(), 32);
  EXPECT_EQ(list.top(), query.bottom() + 8);
  EXPECT_EQ(list.width(), 872);
  // The list takes what the other cells leave; the buttons sit at the bottom, 14 px inside.
  EXPECT_EQ(cancel.bottom(), panel.bottom() - 14);
  EXPECT_EQ(list.bottom(), cancel.top() - 8);
  EXPECT_EQ(design, QRectF(64, cancel.top(), 190, 32));
  EXPECT_EQ(cancel, QRectF(1000 - 50 - 14 - 96, cancel.top(), 96, 32));
  const std::vector<QQuickItem*> shown = rows();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(scene_rect(shown[0]), QRectF(64, list.top(), 872, 28));
  EXPECT_EQ(scene_rect(shown[1]).top(), list.top() + 28);
  // The list makes rows only for what it shows.
  EXPECT_LT(shown.size(), static_cast<size_t>(ui().crs_picker_results().size()));

  // On Merge, whose least height is below 500.
  ui().set_current_tab(3);
  resize(700, 500);
  EXPECT_EQ(scene_rect(item(u"panel"_qs)), QRectF(35, 50, 630, 400));
  EXPECT_EQ(scene_rect(item(u"close_crs_picker"_qs)).right(), 700 - 35 - 14);
}

TEST_F(CrsPickerWindow, TypingSearchesAndAClickChooses) {
  open();
  open_picker(u"r-to"_qs);
  QQuickItem* query = item(u"crs_picker_query"_qs);
  ASSERT_NE(query, nullptr);
  EXPECT_TRUE(query->hasActiveFocus());
  type_text(u"utm 47"_qs);
  settle();
  EXPECT_EQ(ui().crs_picker_query(), u"utm 47");
  const QStringList found = ui().crs_picker_results();
  ASSERT_FALSE(found.isEmpty());
  for (const QString& l : found) EXPECT_TRUE(l.toLower().contains(u"utm")) << l.toStdString();
  // Escape adds nothing: the picker stays open with its text.
  QTest::keyClick(&win(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(ui().crs_picker_shown());
  EXPECT_EQ(ui().crs_picker_query(), u"utm 47");
  // The second row under the pointer: accent fill and accent-foreground text.
  const std::vector<QQuickItem*> shown = rows();
  ASSERT_GE(shown.size(), 2u);
  const QRectF second = scene_rect(shown[1]);
  QTest::mouseMove(&win(), second.center().toPoint());
  settle();
  EXPECT_EQ(shown[1]->property("color").value<QColor>(), QColor(u"#005fb8"_qs));
  EXPECT_EQ(shown[0]->property("color").value<QColor>().alpha(), 0);
  const QImage picture = win().grabWindow();
  EXPECT_EQ(
      picture.pixelColor(static_cast<int>(second.left()) + 3, static_cast<int>(second.top()) + 3),
      QColor(u"#005fb8"_qs));
  QQuickItem* text = nullptr;
  for (QQuickItem* c : shown[1]->childItems()) {
    if (c->objectName() == u"crs_picker_row_text") text = c;
  }
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->property("color").value<QColor>(), QColor(u"#ffffff"_qs));
  EXPECT_EQ(text->property("elide").toInt(), Qt::ElideRight);
  EXPECT_EQ(scene_rect(text), second.adjusted(8, 0, -8, 0));
  QTest::mouseClick(&win(), Qt::LeftButton, {}, second.center().toPoint());
  settle();
  EXPECT_FALSE(ui().crs_picker_shown());
  EXPECT_TRUE(found[1].startsWith(ui().reproject_to() + u"  \u2014  "_qs));
  EXPECT_EQ(item(u"CrsPicker"_qs), nullptr);
}

TEST_F(CrsPickerWindow, OnlyTheBackdropAndCancelClose) {
  open();
  ui().set_reproject_from(u"EPSG:4326"_qs);
  open_picker(u"r-from"_qs);
  const QRectF panel = scene_rect(item(u"panel"_qs));
  // The panel's empty corner, inside its padding.
  QTest::mouseClick(&win(), Qt::LeftButton, {}, (panel.topLeft() + QPointF(5, 5)).toPoint());
  settle();
  EXPECT_TRUE(ui().crs_picker_shown());
  // The dimmed area.
  QTest::mouseClick(&win(), Qt::LeftButton, {}, QPoint(5, 5));
  settle();
  EXPECT_FALSE(ui().crs_picker_shown());
  EXPECT_EQ(ui().reproject_from(), u"EPSG:4326");
  open_picker(u"r-from"_qs);
  ASSERT_TRUE(press_accessible(item(u"close_crs_picker"_qs)));
  settle();
  EXPECT_FALSE(ui().crs_picker_shown());
  EXPECT_EQ(ui().reproject_from(), u"EPSG:4326");
  // A new picker starts with an empty search and every entry.
  ui().set_crs_picker_query(u"utm"_qs);
  open_picker(u"r-from"_qs);
  EXPECT_EQ(item(u"crs_picker_query"_qs)->property("text").toString(), u"");
}

TEST_F(CrsPickerWindow, WhatAssistiveTechnologyIsTold) {
  open();
  open_picker(u"h-crs"_qs);
  struct Case {
    const char16_t* name;
    QAccessible::Role role;
  };
  const Case cases[] = {{u"crs_picker_title", QAccessible::StaticText},
                        {u"crs_picker_query", QAccessible::EditableText},
                        {u"crs_picker_results", QAccessible::List},
                        {u"crs_picker_row_text", QAccessible::StaticText},
                        {u"open_ldp_design", QAccessible::Button},
                        {u"close_crs_picker", QAccessible::Button}};
  for (const Case& c : cases) {
    QQuickItem* i = item(QString::fromUtf16(c.name));
    ASSERT_NE(i, nullptr) << QString::fromUtf16(c.name).toStdString();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(i);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), c.role) << QString::fromUtf16(c.name).toStdString();
  }
  auto name_of = [&](const char16_t* n) {
    return QAccessible::queryAccessibleInterface(item(QString::fromUtf16(n)))
        ->text(QAccessible::Name);
  };
  EXPECT_EQ(name_of(u"crs_picker_title"), u"Projection of the point cloud");
  EXPECT_EQ(name_of(u"crs_picker_row_text"), ui().crs_picker_results().front());
  EXPECT_EQ(name_of(u"open_ldp_design"), u"Design a site LDP...");
  EXPECT_EQ(name_of(u"close_crs_picker"), u"Cancel");
  // Setting the search field's value searches, as typing does.
  QAccessible::queryAccessibleInterface(item(u"crs_picker_query"_qs))
      ->setText(QAccessible::Value, u"rayong"_qs);
  EXPECT_EQ(ui().crs_picker_query(), u"rayong");
  ASSERT_FALSE(ui().crs_picker_results().isEmpty());
  for (const QString& l : ui().crs_picker_results()) {
    EXPECT_TRUE(l.toLower().contains(u"rayong")) << l.toStdString();
  }
  // "Design a site LDP..." opens the design dialog over the picker, which stays.
  ASSERT_TRUE(press_accessible(item(u"open_ldp_design"_qs)));
  EXPECT_TRUE(ui().crs_picker_shown());
}

TEST_F(CrsPickerWindow, ItLiesOverSettingsAndUnderThePopups) {
  open();
  ui().set_settings_shown(true);
  open_picker(u"s-crs"_qs);
  ui().set_confirm_replace_shown(true);
  settle();
  QStringList order;
  for (QQuickItem* i : win().contentItem()->childItems()) {
    if (i->isVisible() && i->objectName().endsWith(u"_part")) order << i->objectName();
  }
  EXPECT_EQ(order,
            (QStringList{u"settings_part"_qs, u"crs_picker_part"_qs, u"confirm_replace_part"_qs}));
}

TEST_F(CrsPickerWindow, PicturesInBothSchemes) {
  const QPalette light = QGuiApplication::palette();
  for (bool dark : {false, true}) {
    QGuiApplication::setPalette(dark ? dark_palette() : light);
    open();
    resize(1000, 720);
    open_picker(u"r-to"_qs);
    type_text(u"utm 47"_qs);
    settle();
    const std::vector<QQuickItem*> shown = rows();
    ASSERT_GE(shown.size(), 3u);
    // From outside the row, so this window sees the pointer arrive.
    QTest::mouseMove(&win(), QPoint(1, 1));
    QTest::mouseMove(&win(), scene_rect(shown[2]).center().toPoint());
    settle();
    const QColor accent(dark ? u"#60cdff"_qs : u"#005fb8"_qs);
    EXPECT_EQ(shown[2]->property("color").value<QColor>(), accent);
    const std::string scheme = dark ? "dark" : "light";
    const QImage shot = grab(win());
    EXPECT_TRUE(shot.save(
        QString::fromStdString(screenshot_path("crs-picker-" + scheme + ".png").string())));
    // The row under the pointer is filled with the accent, the rows around it are not, and each
    // shows its text.
    for (size_t r = 1; r <= 3; ++r) {
      const QRect row = device_rect(win(), shown[r]);
      const QColor fill = dominant_colour(shot, row);
      EXPECT_EQ(difference(fill, accent) <= 2, r == 2) << "row " << r;
      EXPECT_GT(count_unlike(shot, row, fill), 50) << "row " << r;
    }
    session_.reset();
  }
  QGuiApplication::setPalette(light);
}

}  // namespace
}  // namespace ferlo::gui::test
