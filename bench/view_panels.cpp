// The 3D View's panel state, on the UI thread as the program runs it (offscreen platform):
// - BM_SyncViewTabProperties: what the rendering hook does twice per frame, the panels' state
//   taken from a viewer whose selection spans 2,000 nodes (1,234,567 points) and written into
//   the window's properties; `writes` counts the property and row changes per call after the
//   first (0: nothing changed, nothing written).
// - BM_ApplyClassMask: "All on" and "All off" in turn with the Display classes panel open in a
//   window, its rows rewritten in place and their bindings updated; `rows_made` counts the row
//   items made anew (0: the rows stay).
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <chrono>
#include <memory>
#include <vector>

#include "bin/gui/display_classes.hpp"
#include "bin/gui/main_window_state.hpp"
#include "bin/gui/view_tab.hpp"
#include "viewer/open.hpp"
#include "viewer/panel_state.hpp"

Q_IMPORT_QML_PLUGIN(FerloPlugin)

namespace {

using ferlo::gui::MainWindowState;

void BM_SyncViewTabProperties(benchmark::State& state) {
  MainWindowState window;
  ferlo::viewer::Viewer v(ferlo::viewer::kAllClasses, std::chrono::steady_clock::now());
  for (int n = 0; n < 2000; ++n) {
    v.selection[ferlo::VoxelKey{10, n, 0, 0}] = std::vector<uint32_t>(n < 567 ? 618 : 617);
  }
  v.edit_counts = {12, 2, 10};
  v.tool = 5;
  v.views[1].set = true;
  int writes = 0;
  const auto count = [&writes] { ++writes; };
  QObject::connect(&window, &MainWindowState::edit_status_changed, count);
  QObject::connect(&window, &MainWindowState::fence_tool_on_changed, count);
  QObject::connect(&window, &MainWindowState::deleted_shown_changed, count);
  QObject::connect(window.view_slots_kept(), &QAbstractItemModel::dataChanged, count);
  ferlo::gui::sync_view_tab_properties(window, ferlo::viewer::panel_state(v));
  writes = 0;
  for (auto _ : state) {
    ferlo::gui::sync_view_tab_properties(window, ferlo::viewer::panel_state(v));
  }
  state.counters["writes"] = benchmark::Counter(writes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SyncViewTabProperties)->Unit(benchmark::kMicrosecond);

// The row items the panel's list holds now.
std::vector<QPointer<QQuickItem>> row_items(QQuickItem* root) {
  std::vector<QPointer<QQuickItem>> rows;
  std::vector<QQuickItem*> todo{root};
  while (!todo.empty()) {
    QQuickItem* i = todo.back();
    todo.pop_back();
    if (i->objectName() == QLatin1String("DisplayClassRow")) rows.emplace_back(i);
    for (QQuickItem* c : i->childItems()) todo.push_back(c);
  }
  return rows;
}

void BM_ApplyClassMask(benchmark::State& state) {
  MainWindowState window;
  ferlo::viewer::ViewerHolder holder(2);
  holder.borrow()->views_file.reset();
  ferlo::viewer::create_viewer(*holder.borrow(), std::chrono::steady_clock::now());
  ferlo::gui::apply_class_mask(holder, window.display_class_model(), 0xffffffffu);

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/"));
  QQmlComponent component(&engine);
  component.setData("import Ferlo\nDisplayClassesPanel { width: 250; height: 560 }", QUrl());
  QQuickWindow view;
  view.resize(300, 600);
  std::unique_ptr<QObject> made(component.createWithInitialProperties(
      {{QStringLiteral("ui"), QVariant::fromValue(&window)}}));
  auto* panel = qobject_cast<QQuickItem*>(made.get());
  if (panel == nullptr) {
    state.SkipWithError(component.errorString().toUtf8().constData());
    return;
  }
  panel->setParentItem(view.contentItem());
  view.show();
  for (int i = 0; i < 50 && row_items(panel).size() < 10; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  const std::vector<QPointer<QQuickItem>> before = row_items(panel);
  uint32_t mask = 0;
  for (auto _ : state) {
    ferlo::gui::apply_class_mask(holder, window.display_class_model(), mask);
    mask = ~mask;
  }
  QCoreApplication::processEvents();
  const std::vector<QPointer<QQuickItem>> after = row_items(panel);
  int made_anew = 0;
  for (const auto& row : after) {
    if (std::find(before.begin(), before.end(), row) == before.end()) ++made_anew;
  }
  state.counters["rows"] = static_cast<double>(before.size());
  state.counters["rows_made"] = made_anew;
}
BENCHMARK(BM_ApplyClassMask)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
