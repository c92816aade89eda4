// Nodes held in memory for the tests of picking, the fence and the stockpile: a cloud whose
// hierarchy names them and an opener that hands out their raw records as the file would.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "copcview/copc_source.hpp"
#include "copcview/view_node.hpp"

namespace ferlo::viewer::test {

struct MemoryPoint {
  double x = 0, y = 0, z = 0;  // world coordinates
  uint8_t cls = 1;
  bool withheld = false;
};

struct MemoryCloud {
  std::shared_ptr<copcview::CopcSource> source;
  std::map<VoxelKey, std::vector<uint8_t>> records;
  std::set<VoxelKey> unreadable;  // nodes whose reading fails
  bool file_missing = false;      // the opener itself fails

  copcview::NodeRecordOpener opener() const {
    auto recs = std::make_shared<const std::map<VoxelKey, std::vector<uint8_t>>>(records);
    auto bad = std::make_shared<const std::set<VoxelKey>>(unreadable);
    const bool missing = file_missing;
    return [recs, bad, missing]() -> Result<copcview::NodeRecordReader> {
      if (missing) return make_error("No such file or directory");
      return copcview::NodeRecordReader(
          [recs, bad](const VoxelKey& key) -> Result<std::vector<uint8_t>> {
            if (bad->count(key) || !recs->count(key)) {
              return make_error(format("reading {}: the chunk is damaged", key_text(key)));
            }
            return recs->at(key);
          });
    };
  }
};

// One point record of the cloud's format: X, Y, Z, the class and the withheld flag where the
// format keeps them.
inline void put_record(std::vector<uint8_t>& out, const copcview::CopcSource& c,
                       const MemoryPoint& p) {
  std::vector<uint8_t> r(c.record_length, 0);
  const double xyz[3] = {p.x, p.y, p.z};
  for (int k = 0; k < 3; ++k) {
    const auto v = static_cast<int32_t>(std::llround((xyz[k] - c.offset[k]) / c.scale[k]));
    store_le<int32_t>(r.data() + 4 * k, v);
  }
  if (c.point_format >= 6) {
    r[16] = p.cls;
    if (p.withheld) r[15] |= 0x04;
  } else {
    r[15] = static_cast<uint8_t>((p.cls & 0x1F) | (p.withheld ? 0x80 : 0));
  }
  out.insert(out.end(), r.begin(), r.end());
}

// A cloud of half-size `radius` centred on `centre`, in point format `format`, with millimetre
// scale unless told otherwise, holding these nodes.
inline MemoryCloud memory_cloud(const std::map<VoxelKey, std::vector<MemoryPoint>>& nodes,
                                std::array<double, 3> centre = {0, 0, 0}, double radius = 100,
                                uint8_t format = 6, double scale = 0.001) {
  MemoryCloud m;
  auto c = std::make_shared<copcview::CopcSource>();
  c->path = "memory.copc.laz";
  c->centre = centre;
  c->half_size = radius;
  c->spacing = radius / 64;
  c->point_format = format;
  c->record_length = format >= 6 ? 30 : 20;
  c->scale = {scale, scale, scale};
  c->offset = centre;
  c->z_min = -radius;
  c->z_max = radius;
  for (const auto& [key, points] : nodes) {
    Entry e;
    e.key = key;
    e.point_count = static_cast<int32_t>(points.size());
    c->entries.push_back(e);
    c->by_key.emplace(key, e);
    std::vector<uint8_t>& out = m.records[key];
    for (const MemoryPoint& p : points) put_record(out, *c, p);
    c->point_count += points.size();
  }
  m.source = c;
  return m;
}

}  // namespace ferlo::viewer::test
