// Judging one ground classification of a cloud against another of the same cloud: the tiles
// where they differ (suggest), patches cut for a person to decide (prepare), and the count of
// each file's errors in the decided patches (score). Only the command line offers these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace ferlo {

// The classes the first file (the one judged) calls ground, then those of the second (the
// reference). A class counts as ground exactly when its set lists it, whatever its number.
struct GroundClassSets {
  std::vector<uint8_t> first;
  std::vector<uint8_t> second;
};

// One square patch: its centre and its side in metres. It covers
// easting - size/2 <= X < easting + size/2, and likewise in northing.
struct PatchSpec {
  std::string name;
  double easting = 0;
  double northing = 0;
  double size = 40;
};

// Counts where the two files agree about ground, over the cloud and per square tile of
// `tile` metres, and lists at most `count` tiles of each list. Writes nothing.
Result<std::string> assess_suggest(const std::string& first, const std::string& second,
                                   const GroundClassSets& sets, double tile, uint64_t count);

// Cuts the patches out of the first file, marks in each point what both files called it,
// and writes every patch that holds points as "<name>.copc.laz" in `out_folder`.
Result<std::string> assess_prepare(const std::string& first, const std::string& second,
                                   const GroundClassSets& sets,
                                   const std::vector<PatchSpec>& patches,
                                   const std::string& out_folder);

// Reads patch files a person has decided and counts each file's errors in them.
Result<std::string> assess_score(const std::vector<std::string>& files);

// "first file calls ground: {}\nsecond file calls ground: {}", each set as its class labels.
std::string format_ground_sets(const GroundClassSets& sets);

}  // namespace ferlo
