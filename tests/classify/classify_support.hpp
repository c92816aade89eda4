// What the classify tests share: generated inputs, the command line's defaults, and reading
// back what a run wrote.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "classify/params.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "lasio/writer.hpp"
#include "support/test_support.hpp"

namespace ferlo::test {

// A generated survey (the fixture generator's options after --out); the true class of every
// point is in its user-data byte.
inline std::string make_cloud(const TempDir& dir, const std::string& name,
                              const std::string& args) {
  const std::string path = dir.file(name);
  std::string out;
  EXPECT_EQ(run_command(fixture_tool() + " --out " + path + " " + args + " 2>&1", &out), 0) << out;
  return path;
}

// The settings a bare `ferlo classify in out` runs with.
inline ClassifyParams default_params() {
  ClassifyParams p;
  p.despike = 3;
  p.ignore_classes = {7};
  p.csf = CsfSettings{0.1, 0.0845, 500, Scene::Relief, false};
  p.cloth_resolution = 1;
  p.max_ram_gb = 12;
  p.ground_class = 2;
  return p;
}

inline TinSettings default_tin() { return TinSettings{20, 8, 0.5, 60}; }

// Every record's class and true class.
struct Classes {
  std::vector<uint8_t> cls, truth;
  uint64_t count(uint8_t c) const {
    uint64_t n = 0;
    for (uint8_t v : cls) n += v == c;
    return n;
  }
  uint64_t truly(uint8_t t) const {
    uint64_t n = 0;
    for (uint8_t v : truth) n += v == t;
    return n;
  }
  // Of the points truly of class t, how many were given class c.
  uint64_t given(uint8_t t, uint8_t c) const {
    uint64_t n = 0;
    for (size_t i = 0; i < cls.size(); ++i) n += truth[i] == t && cls[i] == c;
    return n;
  }
};

// A copy of a file with every record changed by `edit` (given the record and whether its
// format is extended).
inline void copy_with(const std::string& in, const std::string& out,
                      const std::function<void(uint8_t*, bool)>& edit) {
  auto reader = open_point_file(in);
  ASSERT_TRUE(reader.ok());
  auto writer = PointWriter::create(out, reader->header());
  ASSERT_TRUE(writer.ok()) << writer.error();
  const bool extended = is_extended_format(reader->header().point_format);
  RawPointBatch batch;
  for (;;) {
    ASSERT_TRUE(reader->read_batch(batch, 1'000'000).ok());
    if (batch.count == 0) break;
    for (size_t i = 0; i < batch.count; ++i) edit(batch.record(i), extended);
    ASSERT_TRUE(writer->write_batch(batch).ok());
  }
  ASSERT_TRUE(writer->close().ok());
}

inline Classes classes_of(const std::string& path) {
  auto reader = open_point_file(path);
  EXPECT_TRUE(reader.ok()) << reader.error();
  Classes c;
  if (!reader.ok()) return c;
  const bool extended = is_extended_format(reader->header().point_format);
  RawPointBatch batch;
  for (;;) {
    EXPECT_TRUE(reader->read_batch(batch, 1'000'000).ok());
    if (batch.count == 0) break;
    for (size_t i = 0; i < batch.count; ++i) {
      c.cls.push_back(record_class(batch.record(i), extended));
      c.truth.push_back(batch.record(i)[17]);
    }
  }
  return c;
}

}  // namespace ferlo::test
