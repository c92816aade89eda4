// The window state, its callbacks and the handler frame.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QVariant>
#include <cmath>
#include <thread>

#include "bin/gui/about.hpp"
#include "bin/gui/display_classes.hpp"
#include "bin/gui/handler_frame.hpp"
#include "bin/gui/main_window_state.hpp"
#include "bin/gui/startup.hpp"
#include "support/fakes.hpp"
#include "support/print.hpp"

namespace ferlo::gui {
namespace {

// Every property value by name, for before/after comparisons.
std::map<QString, QVariant> snapshot(const MainWindowState& s) {
  std::map<QString, QVariant> out;
  const QMetaObject* mo = s.metaObject();
  // Starting at propertyOffset() leaves out what QObject itself declares, such as objectName.
  for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
    const QMetaProperty p = mo->property(i);
    out[QString::fromLatin1(p.name())] = p.read(&s);
  }
  // A list model reads as a property that does not show its rows, so the row counts are added
  // under names of their own. A change inside a row that keeps the count is not noticed.
  out[u"display_rows"_qs] = s.display_class_rows()->rowCount();
  out[u"slot_rows"_qs] = s.view_slots_kept()->rowCount();
  return out;
}

// A property's change signal, as opposed to a callback.
bool is_change_signal(const MainWindowState& s, const QMetaMethod& m) {
  // The suffix alone does not decide. "current_tab_changed" without its 8-letter ending "_changed"
  // is "current_tab", a property, so it is a change signal. "tab_changed" leaves "tab", which is
  // no property, so it counts as a callback.
  const QByteArray name = m.name();
  if (!name.endsWith("_changed")) return false;
  return s.metaObject()->indexOfProperty(name.left(name.size() - 8).constData()) >= 0;
}

// Names follow the meta-object's method order, which is the order of declaration in the class.
// Other kinds of methods and QObject's own signals are left out.
QStringList callback_names(const MainWindowState& s) {
  QStringList names;
  const QMetaObject* mo = s.metaObject();
  for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
    const QMetaMethod m = mo->method(i);
    if (m.methodType() != QMetaMethod::Signal) continue;
    if (!is_change_signal(s, m)) names.push_back(QString::fromLatin1(m.name()));
  }
  return names;
}

TEST(MainWindowState, FreshWindowHoldsEveryStartValue) {
  MainWindowState s;
  int rows = 0;
// Expanded once per row of the property table. It compares the getter with the start value, then
// reads the same property by name through the meta-object, which catches a property whose
// declaration and getter disagree. The row count feeds the total below.
#define CHECK_START(type, name, start)                                           \
  EXPECT_EQ(s.name(), type(start)) << #name;                                     \
  EXPECT_EQ(s.property(#name).value<type>(), type(start)) << #name << " (meta)"; \
  ++rows;
  FERLO_MAIN_WINDOW_PROPERTIES(CHECK_START)
#undef CHECK_START
  int derived = 0;
#define COUNT_DERIVED(type, name) ++derived;
  FERLO_MAIN_WINDOW_DERIVED(COUNT_DERIVED)
#undef COUNT_DERIVED
  // Every stored property comes from the table; besides them only the two constants, the
  // derived values and the three list models.
  const QMetaObject* mo = s.metaObject();
  // The two constants are window_padding and window_spacing. A property declared outside the
  // tables makes this sum wrong, so new ones belong in a table or need this line changed.
  EXPECT_EQ(mo->propertyCount() - mo->propertyOffset(), rows + 2 + derived + 3);
  EXPECT_EQ(s.window_padding(), 12.0f);
  EXPECT_EQ(s.window_spacing(), 10.0f);
  EXPECT_EQ(s.display_class_rows()->rowCount(), 0);
  EXPECT_EQ(s.view_slots_kept()->rowCount(), 0);

  // The start values a fresh window is known by.
  EXPECT_EQ(s.current_tab(), 0);
  EXPECT_EQ(s.thin_preset(), 0);
  EXPECT_EQ(s.classify_preset(), 1);
  EXPECT_EQ(s.index_node_size(), 2);
  EXPECT_EQ(s.edit_class(), 2);
  EXPECT_TRUE(s.thin_csv_header());
  EXPECT_TRUE(s.ldp_save_for_reuse());
  EXPECT_EQ(s.tab_strip_width(), 696.0f);
  EXPECT_EQ(s.ldp_k0(), u"1.000000");
  int shown = 0;
  // Looks the flags up by their "_shown" ending, so a new one is checked for false without being
  // listed here. The fixed count then fails until it is raised, and it also shows that the loop
  // really found the flags.
  for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
    const QMetaProperty p = mo->property(i);
    if (!QByteArray(p.name()).endsWith("_shown")) continue;
    EXPECT_FALSE(p.read(&s).toBool()) << p.name();
    ++shown;
  }
  EXPECT_EQ(shown, 12);
}

// Gives a value that differs from v for the property types in the table: a flag is inverted, texts
// and lists grow by one "x", and numbers rise by one. A type without "+ 1" needs its own branch.
template <class T>
T other_than(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_same_v<T, QString>) {
    return v + QStringLiteral("x");
  } else if constexpr (std::is_same_v<T, QStringList>) {
    return v + QStringList{u"x"_qs};
  } else {
    return v + 1;
  }
}

TEST(MainWindowState, SettersSignalOnlyOnARealChange) {
  MainWindowState s;
// For each property, writing the start value must stay silent, and writing a different value twice
// must signal once. The braces give each property its own spy. All share one window, which works
// because a property is still at its start value when its turn comes.
#define CHECK_SIGNALS(type, name, start)                          \
  {                                                               \
    QSignalSpy spy(&s, &MainWindowState::name##_changed);         \
    s.set_##name(type(start));                                    \
    EXPECT_EQ(spy.count(), 0) << #name << " rewritten unchanged"; \
    s.set_##name(other_than(type(start)));                        \
    s.set_##name(other_than(type(start)));                        \
    EXPECT_EQ(spy.count(), 1) << #name;                           \
    EXPECT_EQ(s.name(), other_than(type(start))) << #name;        \
  }
  FERLO_MAIN_WINDOW_PROPERTIES(CHECK_SIGNALS)
#undef CHECK_SIGNALS
  QSignalSpy spy(&s, &MainWindowState::progress_changed);
  // NaN is not equal to itself, so a setter comparing with plain == or != would signal on both
  // writes. The first write is a real change, because the loop above left an ordinary number; the
  // second must be silent.
  s.set_progress(std::nanf(""));
  s.set_progress(std::nanf(""));
  EXPECT_EQ(spy.count(), 1);
}

TEST(MainWindowState, DeclaresTheCallbacksInOrder) {
  MainWindowState s;
  // The full list is compared, so adding, removing, renaming or moving a callback signal fails
  // here and the list has to be updated with the class.
  const QStringList expected{u"close_about"_qs,
                             u"show_about"_qs,
                             u"close_speed_test"_qs,
                             u"pick_path"_qs,
                             u"cancel_job"_qs,
                             u"ldp_field_edited"_qs,
                             u"close_ldp_design"_qs,
                             u"create_ldp"_qs,
                             u"export_ldp_definitions"_qs,
                             u"import_ldp_definitions"_qs,
                             u"normalize_ldp_angle"_qs,
                             u"open_ldp_design"_qs,
                             u"cancel_copc_classify"_qs,
                             u"classify_copc_anyway"_qs,
                             u"add_merge_files"_qs,
                             u"clear_merge_files"_qs,
                             u"remove_merge_file"_qs,
                             u"open_geoid_folder"_qs,
                             u"choose_crs"_qs,
                             u"close_crs_picker"_qs,
                             u"search_crs"_qs,
                             u"quit_app"_qs,
                             u"keep_output"_qs,
                             u"replace_output"_qs,
                             u"close_settings"_qs,
                             u"apply_settings"_qs,
                             u"open_settings"_qs,
                             u"start_job"_qs,
                             u"close_stockpile_volume"_qs,
                             u"use_csv_output"_qs,
                             u"tab_changed"_qs,
                             u"view_tab_on_speed_test"_qs,
                             u"view_tab_on_focus_lost"_qs,
                             u"view_tab_on_class_preset"_qs,
                             u"view_tab_on_class_toggle"_qs,
                             u"view_tab_on_edit_action"_qs,
                             u"view_tab_on_key"_qs,
                             u"view_tab_on_open"_qs,
                             u"view_tab_on_pointer"_qs,
                             u"view_tab_on_view_size"_qs,
                             u"view_tab_on_wheel"_qs,
                             u"view_tab_on_view_slot"_qs};
  EXPECT_EQ(callback_names(s), expected);
  const QMetaObject* mo = s.metaObject();
  // indexOfSignal() needs the exact signature with its parameter types. If a type changed, it
  // finds nothing and the count is 0, so these checks cover the types as well as the numbers.
  auto params = [&](const char* sig) {
    return mo->method(mo->indexOfSignal(sig)).parameterTypes().size();
  };
  EXPECT_EQ(params("view_tab_on_class_toggle(int,bool)"), 2);
  EXPECT_EQ(params("view_tab_on_key(QString,bool,bool)"), 3);
  EXPECT_EQ(params("view_tab_on_pointer(int,int,float,float)"), 4);
  EXPECT_EQ(params("view_tab_on_view_size(float,float)"), 2);
  EXPECT_EQ(params("view_tab_on_wheel(float)"), 1);
}

// Invokes a callback signal with default arguments of its parameter types.
void invoke_with_defaults(MainWindowState& s, const QMetaMethod& m) {
  // The arguments made below hold pointers into these variants. The vector is therefore filled
  // completely first and kept until the call has returned; growing it later could move the values.
  std::vector<QVariant> args;
  // A QVariant made from just a type holds that type's default value, for example 0, false or an
  // empty text.
  for (int i = 0; i < m.parameterCount(); ++i) args.emplace_back(m.parameterMetaType(i));
  std::vector<QGenericArgument> generic;
  for (QVariant& a : args) generic.emplace_back(a.typeName(), a.data());
  // Fills the list up with empty arguments, which invoke() treats as absent, so one call serves
  // signals with zero to four parameters. A signal with five would lose its last one and fail to
  // be invoked.
  generic.resize(4);
  ASSERT_TRUE(m.invoke(&s, Qt::DirectConnection, generic[0], generic[1], generic[2], generic[3]))
      << m.methodSignature().constData();
}

// Emits the callbacks on a window with nothing connected and compares the properties before and
// after. This shows that state changes come from installed handlers and not from the signals
// themselves.
TEST(Callbacks, WithoutAHandlerACallbackDoesNothing) {
  MainWindowState s;
  const auto before = snapshot(s);
  const QMetaObject* mo = s.metaObject();
  int invoked = 0;
  for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
    const QMetaMethod m = mo->method(i);
    if (m.methodType() != QMetaMethod::Signal || is_change_signal(s, m)) continue;
    invoke_with_defaults(s, m);
    ++invoked;
  }
  // Guards the loop: if the filter wrongly skipped signals, the comparison below could pass
  // without testing them. The number matches the list of names in DeclaresTheCallbacksInOrder.
  EXPECT_EQ(invoked, 42);
  EXPECT_EQ(snapshot(s), before);
}

TEST(HandlerFrame, RunsOnlyOnTheUiThreadWhileTheWindowExists) {
  auto s = std::make_unique<MainWindowState>();
  int runs = 0;
  // The handler receives the window as its first argument from the frame, so its body need not
  // capture the window or check the thread.
  auto handler =
      framed<int>(UiAnchor{std::this_thread::get_id(), s.get()}, [&](MainWindowState& w, int tab) {
        ++runs;
        w.set_current_tab(tab);
      });
  handler(3);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(s->current_tab(), 3);
  // join() waits until the call has finished, so reading the counter afterwards is no race and an
  // unchanged value means that the call was dropped.
  std::thread([&] { handler(5); }).join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(s->current_tab(), 3);
  // The handler outlives its window here. The frame must notice this and skip the body, which
  // would otherwise use a destroyed object.
  s.reset();
  handler(6);
  EXPECT_EQ(runs, 1);
}

// The same thread rule, tested through install_callbacks() and a real signal instead of a bare
// frame.
TEST(HandlerFrame, AnInstalledHandlerIgnoresInvocationsFromOtherThreads) {
  MainWindowState s;
  auto core = std::make_shared<CoreContext>();
  test::FakeServices fakes;
  core->services = fakes.services();
  install_callbacks(s, UiAnchor{std::this_thread::get_id(), &s}, core);
  std::thread([&] { emit s.show_about(); }).join();
  EXPECT_FALSE(s.about_shown());
  // Emitting again on the UI thread proves that the handler is connected, so the ignored call
  // above was refused for its thread and not for want of a handler.
  emit s.show_about();
  EXPECT_TRUE(s.about_shown());
}

TEST(HandlerFrame, ACallbackHoldsOneHandler) {
  MainWindowState s;
  int first = 0;
  int second = 0;
  connect_callback(s, &MainWindowState::choose_crs, [&](int) { ++first; });
  // Connecting a second handler replaces the first. Adding row 4 to the sum shows in one number
  // that it ran once and received the argument.
  connect_callback(s, &MainWindowState::choose_crs, [&](int row) { second += row; });
  emit s.choose_crs(4);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 4);
}

// Cancelling is the exception to the UI-thread rule: cancel_job takes effect on whatever thread
// emits it, by setting an atomic flag shared through the returned InstalledCallbacks. Clearing the
// flag, as before another job, must leave the callback working.
TEST(Callbacks, CancelJobSetsTheFlagFromAnyThread) {
  MainWindowState s;
  auto core = std::make_shared<CoreContext>();
  test::FakeServices fakes;
  core->services = fakes.services();
  const InstalledCallbacks cb =
      install_callbacks(s, UiAnchor{std::this_thread::get_id(), &s}, core);
  // Stops here if there is no flag, because the lines below dereference it.
  ASSERT_TRUE(cb.cancel);
  EXPECT_FALSE(cb.cancel->load());
  std::thread([&] { emit s.cancel_job(); }).join();
  EXPECT_TRUE(cb.cancel->load());
  cb.cancel->store(false);
  emit s.cancel_job();
  EXPECT_TRUE(cb.cancel->load());
}

TEST(Callbacks, QuitAppAsksTheEventLoopToQuit) {
  MainWindowState s;
  auto core = std::make_shared<CoreContext>();
  test::FakeServices fakes;
  core->services = fakes.services();
  install_callbacks(s, UiAnchor{std::this_thread::get_id(), &s}, core);
  // Like cancel_job, quit_app works from another thread. If no quit were posted, exec() below
  // would not return, so this test would hang rather than report a failure.
  std::thread([&] { emit s.quit_app(); }).join();
  // The quit was posted from the other thread; the loop runs it and returns.
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST(WindowHandlers, AboutAndThePopUpsSetTheirFlags) {
  MainWindowState s;
  auto core = std::make_shared<CoreContext>();
  test::FakeServices fakes;
  core->services = fakes.services();
  install_callbacks(s, UiAnchor{std::this_thread::get_id(), &s}, core);
  // Set to true first, so that the close callbacks have something to change and the false values
  // below mean something.
  s.set_speed_test_shown(true);
  s.set_stockpile_shown(true);
  emit s.show_about();
  EXPECT_TRUE(s.about_shown());
  EXPECT_TRUE(s.about_details().startsWith(u"Ferlo 1.0.1.171 (641adfd)\nbuilt for linux\n"));
  emit s.close_about();
  emit s.close_speed_test();
  emit s.close_stockpile_volume();
  EXPECT_FALSE(s.about_shown());
  EXPECT_FALSE(s.speed_test_shown());
  EXPECT_FALSE(s.stockpile_shown());
  // The details follow the geoid field at every opening.
  s.set_adjust_geoid(u"/grids/tgm2017.gtx"_qs);
  emit s.show_about();
  EXPECT_TRUE(s.about_details().contains(u"\ngeoid: /grids/tgm2017.gtx\n"));
}

TEST(WindowHandlers, TheThreeDViewMakesRoomForItself) {
  // One row holds the tab, the window size before and after, and the number of redraws asked for.
  struct Case {
    int tab;
    QSizeF before;
    QSizeF after;
    int redraws;
  };
  // Only tab 7 acts, and width and height are treated separately. A width of 999 grows to 1100
  // while 1000 stays; a height of 700 grows to 780 while 720 stays. So 1200 x 700 becomes 1200 x
  // 780. The redraw is asked for even when the size already fits, as in the 1000 x 720 row.
  const Case cases[] = {
      {7, {900, 600}, {1100, 780}, 1},  {7, {1200, 700}, {1200, 780}, 1},
      {7, {1000, 720}, {1000, 720}, 1}, {7, {999, 900}, {1100, 900}, 1},
      {0, {900, 600}, {900, 600}, 0},   {6, {900, 600}, {900, 600}, 0},
      {-1, {900, 600}, {900, 600}, 0},  {8, {900, 600}, {900, 600}, 0},
  };
  for (const Case& c : cases) {
    test::FakeWindowControl w;
    w.size = c.before;
    // Calls the handler function directly with a fake window control, without signals or a
    // MainWindowState.
    tab_changed(w, c.tab);
    EXPECT_EQ(w.size, c.after) << c.tab << " " << c.before.width() << "x" << c.before.height();
    EXPECT_EQ(w.redraws, c.redraws) << c.tab;
  }
}

TEST(WindowHandlers, TabChangedComesWithTheThreeDViewOnly) {
  test::FakeServices fakes;
  auto window = std::make_shared<test::FakeWindowControl>();
  window->size = {900, 600};
  auto core = std::make_shared<CoreContext>();
  core->services = fakes.services();
  core->window = window;
  MainWindowState s;
  const UiAnchor anchor{std::this_thread::get_id(), &s};
  install_callbacks(s, anchor, core);
  // Only the general callbacks are installed so far, so even tab 7 must leave the size alone.
  emit s.tab_changed(7);
  EXPECT_EQ(window->size, QSizeF(900, 600));

  // Installing the view callbacks connects tab_changed and also fills the two list models, which a
  // fresh window has empty: 20 display classes, and 5 view slots with none kept.
  install_view_callbacks(s, anchor, std::make_shared<ViewerHolder>(), core);
  EXPECT_EQ(s.display_class_rows()->rowCount(), 20);
  EXPECT_EQ(s.view_slots_model().rows(), std::vector<bool>(5, false));
  emit s.tab_changed(2);
  EXPECT_EQ(window->size, QSizeF(900, 600));
  emit s.tab_changed(7);
  EXPECT_EQ(window->size, QSizeF(1100, 780));
  // One redraw was already counted from the emission on the UI thread. The count staying at 1
  // shows that this one was ignored.
  std::thread([&] { emit s.tab_changed(7); }).join();
  EXPECT_EQ(window->redraws, 1);
}

TEST(DisplayClasses, RowsFollowTheMask) {
  // One bit per class number. Rows 0 to 18 stand for single classes, and row 19 gathers the
  // classes from 19 up.
  const auto all = build_display_class_rows(0xffffffffu);
  ASSERT_EQ(all.size(), 20u);
  for (const auto& r : all) EXPECT_TRUE(r.visible) << r.name.toStdString();
  EXPECT_EQ(all[0].name, u"0  Never classified");
  EXPECT_EQ(all[2].color, u"#a67340");
  EXPECT_EQ(all[19].name, u"19 and above");
  // Bit 2 shows row 2, and bit 25 has no row of its own and so shows row 19. In the mask 0x7ffff
  // below, bits 0 to 18 are set and nothing higher, so row 19 is hidden.
  const auto some = build_display_class_rows((1u << 2) | (1u << 25));
  for (size_t i = 0; i < some.size(); ++i) EXPECT_EQ(some[i].visible, i == 2 || i == 19) << i;
  EXPECT_FALSE(build_display_class_rows(0x7ffffu)[19].visible);
}

TEST(ListModels, RowsChangeInPlace) {
  FlagRows kept;
  kept.set_rows(std::vector<bool>(5, false));
  QSignalSpy changed(&kept, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&kept, &QAbstractItemModel::modelReset);
  // Three writes give one notice: the first changes row 3, the second repeats the same value, and
  // row 9 lies beyond the five rows and is ignored.
  kept.set_row(3, true);
  kept.set_row(3, true);
  kept.set_row(9, true);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_TRUE(kept.data(kept.index(3), FlagRows::KeptRole).toBool());

  DisplayClassRows rows;
  rows.set_rows(build_display_class_rows(~0u));
  // The spies are attached after the first fill, so only the second set_rows() is counted.
  QSignalSpy row_changes(&rows, &QAbstractItemModel::dataChanged);
  QSignalSpy row_resets(&rows, &QAbstractItemModel::modelReset);
  // Same number of rows with only class 4 turned off, so one row is reported as changed. A model
  // reset instead would make an attached view discard and rebuild its items.
  rows.set_rows(build_display_class_rows(~0u & ~(1u << 4)));
  EXPECT_EQ(row_changes.count(), 1);
  EXPECT_EQ(row_resets.count(), 0);
  EXPECT_EQ(rows.data(rows.index(4), DisplayClassRows::VisibleRole).toBool(), false);
}

// A processor count of 0 gives 4 threads; otherwise the count is used as it is up to a limit of 6,
// so 15 also gives 6.
TEST(Viewer, LoaderThreadsFollowTheProcessors) {
  EXPECT_EQ(loader_thread_count(0), 4u);
  EXPECT_EQ(loader_thread_count(1), 1u);
  EXPECT_EQ(loader_thread_count(6), 6u);
  EXPECT_EQ(loader_thread_count(15), 6u);
}

}  // namespace
}  // namespace ferlo::gui
