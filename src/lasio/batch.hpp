// A run of whole raw point records, read and written whole.
#pragma once

#include <cstdint>
#include <vector>

#include "lasio/header.hpp"
#include "lasio/layout.hpp"

namespace ferlo {

struct RawPointBatch {
  std::vector<uint8_t> bytes;  // count * record_length bytes
  size_t count = 0;
  uint16_t record_length = 0;
  PointRecordLayout layout;
  uint8_t point_format = 0;
  AxisTransforms transforms;

  uint8_t* record(size_t i) { return bytes.data() + i * record_length; }
  const uint8_t* record(size_t i) const { return bytes.data() + i * record_length; }
};

}  // namespace ferlo
