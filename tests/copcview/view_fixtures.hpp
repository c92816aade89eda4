// COPC files for the viewer's tests, made at test time: the generator's small shapes and
// hand-made records, indexed with the library's own indexer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "copcview/copc_source.hpp"
#include "copcview/view_node.hpp"
#include "lasio/header.hpp"

namespace ferlo::test {

// The generator's `shape` ("plane", "cone", "box", "planes") of `points` points in point
// format `format`, written as `<dir>/<name>.laz` and indexed into `<dir>/<name>.copc.laz` with
// nodes of `span` voxels a side; returns the COPC path. `options` go to the generator as they
// are (" --classified"). Aborts on any failure.
std::string shape_copc(const std::string& dir, const std::string& name, const std::string& shape,
                       int format, uint64_t points, uint32_t span = 128,
                       const std::string& options = "");

// The records, written with the header as `<dir>/<name>.las` and indexed as above.
std::string records_copc(const std::string& dir, const std::string& name, const LasHeader& h,
                         const std::vector<uint8_t>& records, uint32_t span = 128);

// The source, opened; aborts on failure.
copcview::SharedSource open_source(const std::string& path);

// The 20 bytes of a vertex as the GPU reads them.
using VertexBytes = std::array<uint8_t, 20>;
VertexBytes vertex_bytes(const copcview::ViewVertex& v);
VertexBytes vertex_bytes(float x, float y, float z, std::array<uint8_t, 4> rgba, uint32_t info);

// The sum of the hierarchy's point counts.
uint64_t node_points(const copcview::CopcSource& s);

}  // namespace ferlo::test
