// The Merge page in the whole window: its rows, the file list and its rows, scrolling, what
// assistive technology is told, and what a hovered row looks like on screen.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "support/pixels.hpp"
#include "support/print.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

namespace fs = std::filesystem;

QAccessibleInterface* iface(QQuickItem* item) {
  return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

class MergePage : public WindowTest {
 protected:
  MainWindowState& ui() { return session_->state(); }
  QQuickWindow& win() { return session_->window(); }
  QQuickItem* page() { return item(u"MergeTab"_qs); }
  QQuickItem* list() { return item(u"merge_file_list"_qs); }
  void show_page() {
    ui().set_current_tab(3);
    settle();
    ASSERT_NE(page(), nullptr);
  }
  QString summary() { return item(u"merge_summary"_qs)->property("text").toString(); }
  double needed() {
    auto* column = page()->property("column").value<QQuickItem*>();
    return column->implicitHeight() + 24;
  }
  void page_height(double height) {
    for (int i = 0; i < 3 && page()->height() != height; ++i) {
      resize(win().width(),
             win().height() + static_cast<int>(std::lround(height - page()->height())));
    }
    ASSERT_EQ(page()->height(), height);
  }
  void set_list(const QStringList& paths) {
    ui().set_merge_file_list(paths);
    settle();
  }
  static QStringList paths(int n) {
    QStringList out;
    for (int i = 0; i < n; ++i) out << QStringLiteral("/survey/tile_%1.laz").arg(i);
    return out;
  }
};

TEST_F(MergePage, TheRowsAtTheirPlacesAtEveryWidth) {
  open();
  resize(1000, 720);
  show_page();
  set_list(paths(2));
  for (int width : {1000, 1400, win().minimumWidth()}) {
    resize(width, 720);
    const QRectF p = scene_rect(page());
    EXPECT_EQ(p.left(), 12);
    EXPECT_EQ(p.width(), width - 24);
    const QRectF inputs = scene_rect(item(u"merge_inputs_row"_qs));
    const QRectF box = scene_rect(item(u"merge_file_box"_qs));
    const QRectF output = scene_rect(item(u"merge_output"_qs));
    const QRectF option = scene_rect(item(u"merge_option_row"_qs));
    const QRectF note = scene_rect(item(u"merge_note"_qs));
    int row_number = 0;
    for (const QRectF& r : {inputs, box, output, option, note}) {
      EXPECT_EQ(r.left(), p.left() + 12) << width << " row " << row_number;
      EXPECT_EQ(r.width(), p.width() - 24) << width << " row " << row_number;
      ++row_number;
    }
    // Top to bottom, 8 px apart, from 12 px under the page's top.
    EXPECT_EQ(inputs.top(), p.top() + 12);
    EXPECT_EQ(box.top(), inputs.bottom() + 8);
    EXPECT_EQ(box.height(), 104);
    EXPECT_EQ(output.top(), box.bottom() + 8);
    EXPECT_EQ(option.top(), output.bottom() + 8);
    EXPECT_EQ(note.top(), option.bottom() + 8);
    EXPECT_GE(note.height(), 54);
    // The inputs row: the label's column, the summary taking what the buttons leave, and the
    // buttons at the row's right end, all as high as the row.
    const QRectF label = scene_rect(item(u"merge_inputs_label"_qs));
    const QRectF text = scene_rect(item(u"merge_summary"_qs));
    const QRectF add = scene_rect(item(u"merge_add_files"_qs));
    const QRectF clear = scene_rect(item(u"merge_clear"_qs));
    EXPECT_EQ(label.left(), inputs.left());
    EXPECT_EQ(label.width(), 128);
    EXPECT_EQ(text.left(), inputs.left() + 136);
    EXPECT_EQ(add.left(), text.right() + 8);
    EXPECT_EQ(clear.left(), add.right() + 8);
    const double text_width =
        std::ceil(item(u"merge_summary"_qs)->property("implicitWidth").toDouble());
    if (width >= 1000) {
      EXPECT_EQ(clear.right(), inputs.right()) << width;
      EXPECT_GT(text.width(), text_width) << width;
    } else {
      // Too narrow for the row: every element keeps its least width and the buttons run past
      // the right end, while the other rows keep the page's width.
      EXPECT_EQ(text.width(), text_width);
      EXPECT_GE(clear.right(), inputs.right());
    }
    for (const QRectF& r : {label, text, add, clear}) EXPECT_EQ(r.height(), inputs.height());
    EXPECT_GE(inputs.height(), 32);
    // The check box stands under the fields' edit boxes.
    const QRectF check = scene_rect(item(u"merge_drop_extra_bytes"_qs));
    EXPECT_EQ(check.left(), option.left() + 136);
    EXPECT_EQ(check.left(), scene_rect(item(u"merge_output/edit"_qs)).left());
    // The list fills its box.
    EXPECT_EQ(scene_rect(list()), box);
  }
  QQuickItem* frame = item(u"merge_file_box"_qs);
  EXPECT_EQ(frame->property("radius").toDouble(), 4);
  QObject* border = frame->property("border").value<QObject*>();
  ASSERT_NE(border, nullptr);
  EXPECT_EQ(border->property("width").toInt(), 1);
  EXPECT_EQ(border->property("color").value<QColor>(), QColor::fromRgba(0x73000000));
  EXPECT_EQ(frame->property("color").value<QColor>(), QColor::fromRgba(0x66f0f0f0));
}

TEST_F(MergePage, TheSummaryAndClearFollowTheList) {
  open();
  show_page();
  QQuickItem* clear = item(u"merge_clear"_qs);
  QQuickItem* add = item(u"merge_add_files"_qs);
  struct Case {
    int files;
    const char16_t* text;
  };
  for (const Case& c : {Case{0, u"none chosen yet"}, Case{1, u"1 file(s), merged in this order"},
                        Case{3, u"3 file(s), merged in this order"}, Case{0, u"none chosen yet"}}) {
    set_list(paths(c.files));
    EXPECT_EQ(summary(), QString::fromUtf16(c.text)) << c.files;
    EXPECT_EQ(iface(item(u"merge_summary"_qs))->text(QAccessible::Name),
              QString::fromUtf16(c.text));
    EXPECT_EQ(clear->isEnabled(), c.files > 0) << c.files;
    EXPECT_TRUE(add->isEnabled());
  }
  // The buttons through their press actions: the core answers them.
  fakes_.dialogs->answers.push_back({u"/survey/a.laz"_qs, u"/survey/b.laz"_qs});
  ASSERT_TRUE(press_accessible(add));
  EXPECT_EQ(ui().merge_file_list(), (QStringList{u"/survey/a.laz"_qs, u"/survey/b.laz"_qs}));
  EXPECT_EQ(summary(), u"2 file(s), merged in this order");
  EXPECT_EQ(item(u"merge_output/edit"_qs)->property("text").toString(), u"/survey/a_merged.laz");
  ASSERT_TRUE(press_accessible(clear));
  EXPECT_EQ(summary(), u"none chosen yet");
  EXPECT_FALSE(clear->isEnabled());
  EXPECT_EQ(ui().merge_output(), u"/survey/a_merged.laz");
}

TEST_F(MergePage, RowsShowTheListAndAClickAnywhereRemoves) {
  open();
  resize(1000, 720);
  show_page();
  set_list(paths(3));
  QQuickItem* content = list()->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(content, nullptr);
  for (int i = 0; i < 3; ++i) {
    QQuickItem* row = item(QStringLiteral("merge_row_%1").arg(i));
    ASSERT_NE(row, nullptr) << i;
    EXPECT_EQ(row->y(), 24 * i);
    EXPECT_EQ(row->height(), 24);
    EXPECT_EQ(row->width(), list()->width());
    EXPECT_EQ(row->parentItem(), content);
    const QRectF r = scene_rect(row);
    const QRectF path = scene_rect(item(QStringLiteral("merge_row_%1/path").arg(i)));
    const QRectF remove = scene_rect(item(QStringLiteral("merge_row_%1/remove").arg(i)));
    EXPECT_EQ(path.left(), r.left() + 8);
    EXPECT_EQ(remove.right(), r.right() - 8);
    EXPECT_EQ(path.right(), remove.left() - 6);
    EXPECT_EQ(item(QStringLiteral("merge_row_%1/path").arg(i))->property("text").toString(),
              paths(3)[i]);
  }
  // The path text, not only "remove", takes the file out; the rest move up.
  const QRectF first_path = scene_rect(item(u"merge_row_0/path"_qs));
  QTest::mouseClick(&win(), Qt::LeftButton, {}, first_path.center().toPoint());
  settle();
  EXPECT_EQ(ui().merge_file_list(), (QStringList{paths(3)[1], paths(3)[2]}));
  EXPECT_EQ(item(u"merge_row_0/path"_qs)->property("text").toString(), paths(3)[1]);
  EXPECT_EQ(item(u"merge_row_1/path"_qs)->property("row_index").isValid(), false);
  EXPECT_EQ(item(u"merge_row_2"_qs), nullptr);
  // "remove" of the last row leaves the others where they were.
  QTest::mouseClick(&win(), Qt::LeftButton, {},
                    scene_rect(item(u"merge_row_1/remove"_qs)).center().toPoint());
  settle();
  EXPECT_EQ(ui().merge_file_list(), QStringList{paths(3)[1]});
  EXPECT_EQ(scene_rect(item(u"merge_row_0"_qs)).top(), scene_rect(list()).top());
  // The last one empties the list.
  QTest::mouseClick(&win(), Qt::LeftButton, {},
                    scene_rect(item(u"merge_row_0"_qs)).center().toPoint());
  settle();
  EXPECT_TRUE(ui().merge_file_list().isEmpty());
  EXPECT_EQ(list()->property("contentHeight").toDouble(), 0);
  EXPECT_EQ(summary(), u"none chosen yet");
}

TEST_F(MergePage, ALongPathIsCutAtItsEndButReadWhole) {
  open();
  resize(1000, 720);
  show_page();
  const QString longest = u"/survey/"_qs + QString(300, u'x') + u"/site.laz"_qs;
  set_list({longest, u"/survey/b.laz"_qs});
  QQuickItem* path = item(u"merge_row_0/path"_qs);
  EXPECT_TRUE(path->property("truncated").toBool());
  EXPECT_FALSE(item(u"merge_row_1/path"_qs)->property("truncated").toBool());
  EXPECT_EQ(iface(path)->text(QAccessible::Name), longest);
  EXPECT_EQ(iface(path)->role(), QAccessible::StaticText);
  // The row stays as wide as the list, with "remove" in its place.
  EXPECT_EQ(item(u"merge_row_0"_qs)->width(), list()->width());
  EXPECT_EQ(scene_rect(item(u"merge_row_0/remove"_qs)).right(), scene_rect(list()).right() - 8);
  EXPECT_EQ(list()->property("contentWidth").toDouble(), list()->width());
}

TEST_F(MergePage, FiveRowsScrollTheListAndNothingElseMoves) {
  open();
  resize(1000, 720);
  show_page();
  QQuickItem* bar = item(u"merge_list_scroll_bar"_qs);
  ASSERT_NE(bar, nullptr);
  const QRectF output = scene_rect(item(u"merge_output"_qs));
  const QRectF note = scene_rect(item(u"merge_note"_qs));
  const QRectF box = scene_rect(item(u"merge_file_box"_qs));
  // The band along the list's right edge where its bar is drawn, inside the box's border.
  const QRect box_pixels = device_rect(win(), item(u"merge_file_box"_qs));
  const QRect band(box_pixels.right() - 8, box_pixels.top() + 4, 6, box_pixels.height() - 8);
  const QColor fill = dominant_colour(grab(win()), band);
  struct Case {
    int files;
    double content;
    bool bar;
  };
  for (const Case& c : {Case{0, 0, false}, Case{4, 96, false}, Case{5, 120, true}}) {
    set_list(paths(c.files));
    EXPECT_EQ(list()->property("contentHeight").toDouble(), c.content) << c.files;
    EXPECT_EQ(bar->isVisible(), c.bar) << c.files;
    EXPECT_EQ(scene_rect(item(u"merge_output"_qs)), output) << c.files;
    EXPECT_EQ(scene_rect(item(u"merge_note"_qs)), note) << c.files;
    EXPECT_EQ(scene_rect(item(u"merge_file_box"_qs)), box) << c.files;
    // Only the picture shows whether the bar is really drawn: its thumb covers most of the
    // band's height.
    const QImage picture = grab(win());
    const std::vector<InkBand> thumb = ink_rows(picture, band, fill, 8);
    if (c.bar) {
      ASSERT_EQ(thumb.size(), 1u) << c.files;
      EXPECT_GT(thumb[0].height(), band.height() * 3 / 4) << c.files;
    } else {
      EXPECT_EQ(count_unlike(picture, band, fill, 8), 0) << c.files;
    }
  }
  // The wheel over the list scrolls the list, not the page.
  resize(1000, 520);
  const double page_y = page()->property("contentY").toDouble();
  QWheelEvent wheel(box.center(), win().mapToGlobal(box.center()), {}, QPoint(0, -120),
                    Qt::NoButton, {}, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&win(), &wheel);
  EXPECT_EQ(list()->property("contentY").toDouble(), 16);
  EXPECT_EQ(page()->property("contentY").toDouble(), page_y);
}

TEST_F(MergePage, MoreBelowFromThreePixelsUnderTheContent) {
  open();
  resize(1000, 720);
  show_page();
  set_list(paths(2));
  const double need = needed();
  page_height(need);
  EXPECT_EQ(page()->property("contentHeight").toDouble(), need);
  EXPECT_FALSE(ui().more_below());
  page_height(need - 1);
  EXPECT_EQ(page()->property("contentHeight").toDouble(), need);
  EXPECT_FALSE(ui().more_below());
  page()->setProperty("contentY", 1.0);
  EXPECT_FALSE(ui().more_below());
  page()->setProperty("contentY", 0.0);
  page_height(need - 3);
  EXPECT_TRUE(ui().more_below());
  EXPECT_NE(item(u"ScrollHint"_qs), nullptr);
  page()->setProperty("contentY", 1.0);
  EXPECT_FALSE(ui().more_below());
  // A tall window again: nothing below, wherever the page was.
  resize(1000, 900);
  EXPECT_FALSE(ui().more_below());
  EXPECT_EQ(item(u"ScrollHint"_qs), nullptr);
}

TEST_F(MergePage, TheKeyboardPassesTheRowsBy) {
  open();
  show_page();
  set_list(paths(3));
  item(u"merge_add_files"_qs)->forceActiveFocus();
  QStringList order{win().activeFocusItem()->objectName()};
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(&win(), Qt::Key_Tab);
    order << win().activeFocusItem()->objectName();
  }
  EXPECT_EQ(order, (QStringList{u"merge_add_files"_qs, u"merge_clear"_qs, u"merge_output/edit"_qs,
                                u"merge_output/browse"_qs, u"merge_drop_extra_bytes"_qs}));
  // All the way round: never a row or the list.
  for (int i = 0; i < 20; ++i) {
    QTest::keyClick(&win(), Qt::Key_Tab);
    const QString name = win().activeFocusItem()->objectName();
    EXPECT_FALSE(name.startsWith(u"merge_row") || name == u"merge_file_list") << name.toStdString();
  }
}

TEST_F(MergePage, WhatAssistiveTechnologyIsTold) {
  open();
  show_page();
  set_list(paths(2));
  EXPECT_EQ(iface(item(u"merge_inputs_label"_qs))->text(QAccessible::Name), u"Point clouds:");
  EXPECT_EQ(iface(item(u"merge_summary"_qs))->role(), QAccessible::StaticText);
  EXPECT_EQ(iface(item(u"merge_add_files"_qs))->role(), QAccessible::Button);
  EXPECT_EQ(iface(item(u"merge_add_files"_qs))->text(QAccessible::Name), u"Add files...");
  EXPECT_EQ(iface(item(u"merge_clear"_qs))->text(QAccessible::Name), u"Clear");
  EXPECT_EQ(iface(list())->role(), QAccessible::List);
  EXPECT_EQ(iface(item(u"merge_note"_qs))->role(), QAccessible::StaticText);
  EXPECT_EQ(iface(item(u"merge_note"_qs))->text(QAccessible::Name),
            u"The files must already agree on coordinate system, vertical datum and point "
            u"format; anything else is refused rather than guessed at. Overlapping points are "
            u"kept, not merged. Dropping extra bytes removes the per-point attributes some "
            u"scanners append, from every file.");
  // A row's two texts are read; nothing in it can be pressed from assistive technology.
  EXPECT_EQ(iface(item(u"merge_row_1/path"_qs))->text(QAccessible::Name), paths(2)[1]);
  EXPECT_EQ(iface(item(u"merge_row_1/remove"_qs))->text(QAccessible::Name), u"remove");
  for (const char16_t* name :
       {u"merge_row_1", u"merge_row_1/path", u"merge_row_1/remove", u"merge_row_1/touch"}) {
    // Qt offers every item it exposes a focus action; a row offers nothing of its own.
    QAccessibleInterface* i = iface(item(QString::fromUtf16(name)));
    QStringList actions = i != nullptr && i->actionInterface() != nullptr
                              ? i->actionInterface()->actionNames()
                              : QStringList();
    actions.removeAll(QAccessibleActionInterface::setFocusAction());
    EXPECT_TRUE(actions.isEmpty())
        << QString::fromUtf16(name).toStdString() << " " << actions.join(u',').toStdString();
  }
  EXPECT_FALSE(press_accessible(item(u"merge_row_1/touch"_qs)));
  EXPECT_EQ(ui().merge_file_list().size(), 2);
  // The check box toggles its property through its own action.
  QAccessibleInterface* check = iface(item(u"merge_drop_extra_bytes"_qs));
  EXPECT_EQ(check->role(), QAccessible::CheckBox);
  EXPECT_EQ(check->text(QAccessible::Name),
            u"Drop extra bytes (lets files that differ in them merge)");
  check->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(ui().merge_drop_extra_bytes());
  // The output as a screen reader sets it.
  iface(item(u"merge_output/edit"_qs))->setText(QAccessible::Value, u"/out/m.laz"_qs);
  EXPECT_EQ(ui().merge_output(), u"/out/m.laz");
}

TEST_F(MergePage, AHoveredRowIsDrawnInTheAccent) {
  const QPalette light = QGuiApplication::palette();
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QGuiApplication::setPalette(dark ? dark_palette() : light);
    open();
    resize(1000, 720);
    show_page();
    set_list(paths(3));
    const QColor accent(dark ? u"#60cdff"_qs : u"#005fb8"_qs);
    const QColor on_accent(dark ? Qt::black : Qt::white);
    // The plain rows' path ink: the foreground, near black or white.
    const QColor plain_ink(dark ? Qt::white : Qt::black);
    const QColor remove_grey(0x88, 0x88, 0x88);
    auto rect = [&](const QString& name) { return device_rect(win(), item(name)); };
    auto row_rect = [&](int row) { return rect(QStringLiteral("merge_row_%1").arg(row)); };
    // Between the end of the path and "remove": only the row's fill is drawn there.
    auto gap = [&](int row) {
      const QRect r = row_rect(row);
      return QRect(r.center().x() + 100, r.top() + 4, 40, r.height() - 8);
    };
    auto path_text = [&](int row) {
      const QRect p = rect(QStringLiteral("merge_row_%1/path").arg(row));
      return QRect(p.left(), p.top() + 4, 120, p.height() - 8);
    };
    auto remove_text = [&](int row) {
      return rect(QStringLiteral("merge_row_%1/remove").arg(row)).adjusted(0, 4, 0, -4);
    };
    QTest::mouseMove(&win(), scene_rect(item(u"merge_row_1/path"_qs)).center().toPoint());
    settle();
    ASSERT_TRUE(item(u"merge_row_1"_qs)->property("hovered").toBool());
    QImage picture = grab(win());
    EXPECT_TRUE(picture.save(QString::fromStdString(
        screenshot_path(std::string("merge-row-hovered-") + (dark ? "dark" : "light") + ".png")
            .string())));
    // The whole width of the hovered row is the accent, under its texts too.
    const QRect row1 = row_rect(1);
    EXPECT_LE(difference(dominant_colour(picture, row1), accent), 2);
    EXPECT_EQ(count_unlike(picture, gap(1), accent, 4), 0);
    for (int x : {row1.left() + 2, row1.right() - 2}) {
      EXPECT_LE(difference(picture.pixelColor(x, row1.center().y()), accent), 4) << x;
    }
    // Its texts are in the accent's foreground, and in nothing else.
    EXPECT_GT(count_like(picture, path_text(1), on_accent, 48), 15);
    EXPECT_EQ(count_like(picture, path_text(1), plain_ink, 48), 0);
    EXPECT_GT(count_like(picture, remove_text(1), on_accent, 64), 5);
    EXPECT_EQ(count_like(picture, remove_text(1), remove_grey, 12), 0);
    // The rows beside it keep the plain look: no accent, the foreground path, grey "remove".
    for (int row : {0, 2}) {
      SCOPED_TRACE(row);
      EXPECT_GT(difference(dominant_colour(picture, row_rect(row)), accent), 64);
      EXPECT_EQ(count_like(picture, gap(row), accent, 32), 0);
      EXPECT_GT(count_like(picture, path_text(row), plain_ink, 48), 15);
      EXPECT_EQ(count_like(picture, path_text(row), accent, 32), 0);
      EXPECT_GT(count_like(picture, remove_text(row), remove_grey, 24), 5);
    }
    // The pointer gone, the row is plain again, exactly like its neighbours.
    QTest::mouseMove(&win(), scene_rect(item(u"merge_note"_qs)).center().toPoint());
    settle();
    picture = grab(win());
    EXPECT_EQ(count_like(picture, gap(1), accent, 32), 0);
    EXPECT_GT(count_like(picture, path_text(1), plain_ink, 48), 15);
    EXPECT_EQ(dominant_colour(picture, gap(1)), dominant_colour(picture, gap(0)));
    session_.reset();
  }
  QGuiApplication::setPalette(light);
}

TEST_F(MergePage, ANewPageEachVisitWithTheValuesKept) {
  open();
  show_page();
  set_list(paths(2));
  QPointer<QQuickItem> first = page();
  QSignalSpy changes(&ui(), &MainWindowState::merge_output_changed);
  item(u"merge_output/edit"_qs)->forceActiveFocus();
  for (char c : std::string("m.laz")) QTest::keyClick(&win(), c);
  EXPECT_EQ(ui().merge_output(), u"m.laz");
  EXPECT_EQ(changes.count(), 5);
  // A path from the browse button replaces what was typed; the dialog opens by the first file.
  fakes_.dialogs->answers.push_back({u"/out/all.laz"_qs});
  ASSERT_TRUE(press_accessible(item(u"merge_output/browse"_qs)));
  EXPECT_EQ(fakes_.dialogs->calls.back().kind, FakeFileDialogs::Kind::Save);
  EXPECT_EQ(ui().merge_output(), u"/out/all.laz");
  EXPECT_EQ(item(u"merge_output/edit"_qs)->property("text").toString(), u"/out/all.laz");
  QTest::mouseClick(
      &win(), Qt::LeftButton, {},
      scene_rect(item(u"merge_drop_extra_bytes"_qs)).topLeft().toPoint() + QPoint(10, 10));
  EXPECT_TRUE(ui().merge_drop_extra_bytes());
  resize(860, 420);
  page()->setProperty("contentY", 20.0);
  ui().set_current_tab(6);
  settle();
  EXPECT_TRUE(first.isNull());
  ui().set_current_tab(3);
  settle();
  EXPECT_NE(page(), nullptr);
  EXPECT_EQ(page()->property("contentY").toDouble(), 0.0);
  EXPECT_EQ(item(u"merge_output/edit"_qs)->property("text").toString(), u"/out/all.laz");
  EXPECT_TRUE(item(u"merge_drop_extra_bytes"_qs)->property("checked").toBool());
  EXPECT_EQ(summary(), u"2 file(s), merged in this order");
  EXPECT_EQ(item(u"merge_row_1/path"_qs)->property("text").toString(), paths(2)[1]);
}

}  // namespace
}  // namespace ferlo::gui::test
