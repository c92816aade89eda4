// The volume of a heap outlined in the 3D view: a base plane fitted through the outline's
// vertices, the highest point of every 0.5 m cell inside the outline as the top, and the heights
// of the top above the plane added up; all in the cloud's own units. Runs on a thread of its own
// and answers with one text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "copcview/copc_source.hpp"
#include "copcview/view_node.hpp"

namespace ferlo::stockpile {

using WorldPoint = std::array<double, 3>;

// The cell is meant in metres whatever the cloud is in: 0.5 m is 1.64 ft on a cloud in feet,
// so that a cloud in feet is measured as its copy in metres is.
inline constexpr double kCellMetres = 0.5;
inline constexpr uint64_t kMaxCells = 1'000'000'000;

// The cell's edge in the cloud's horizontal unit.
double stockpile_cell(const CloudUnits& units);

// From this share of the cells inside the outline holding no point on, the text warns that the
// volume counts only the cells with points.
inline constexpr double kManyEmptyCells = 0.1;

// What the measurement's thread takes with it.
struct StockpileRequest {
  Sender<std::string> sender;       // where the one line of text goes
  std::vector<WorldPoint> polygon;  // the outline's vertices, world coordinates
  copcview::SharedSource cloud;     // path, hierarchy, centre and half-size are read
  copcview::NodeRecordOpener open;  // the file's nodes, through one handle
};

// The thread's body: measures and sends the text; a receiver that is gone is no error.
void measure_stockpile(StockpileRequest request);

// The measurement's text: "STOCKPILE  area ... points" in the cloud's units (m2, m3 and m for
// a cloud in metres), then how many of the cells inside the outline hold no point where any
// does, and a warning line when a tenth or more do: an empty cell adds nothing, so a cloud too
// sparse for the cell gives a fraction of the heap. Or "STOCKPILE  failed: {}". Every point
// inside the outline in plan counts, whatever its class or withheld flag.
std::string stockpile_report(const std::vector<WorldPoint>& polygon,
                             const copcview::CopcSource& cloud,
                             const copcview::NodeRecordOpener& open);

}  // namespace ferlo::stockpile
