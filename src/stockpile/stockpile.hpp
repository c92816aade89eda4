// The volume of a heap outlined in the 3D view: a base plane fitted through the outline's
// vertices, the highest point of every cell of half a unit inside the outline as the top, and
// the heights of the top above the plane added up; all in the cloud's own units. Runs on a thread
// of its own and answers with one line of text.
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

inline constexpr double kCellSize = 0.5;  // in the cloud's horizontal unit
inline constexpr uint64_t kMaxCells = 1'000'000'000;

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
// a cloud in metres), or "STOCKPILE  failed: {}". Every
// point inside the outline in plan counts, whatever its class or withheld flag.
std::string stockpile_report(const std::vector<WorldPoint>& polygon,
                             const copcview::CopcSource& cloud,
                             const copcview::NodeRecordOpener& open);

}  // namespace ferlo::stockpile
