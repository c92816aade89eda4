// Checks of an edited COPC copy against its input and the edits, written apart from the
// library: every byte that may differ is named, every other byte is compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "copc/hierarchy.hpp"
#include "edits/edits.hpp"

namespace ferlo::test {

// The records of every node with points, decoded with the file's LASzip record, in key order.
struct DecodedCopc {
  CopcHierarchy hierarchy;
  std::vector<uint8_t> file;
  std::vector<std::vector<uint8_t>> records;  // one per hierarchy entry (empty for 0 points)
};
DecodedCopc decode_copc(const std::string& path);

// The records with the edits applied, point by point (restore clears the withheld bit).
std::vector<uint8_t> edited_records(const std::vector<uint8_t>& records, uint16_t record_length,
                                    uint8_t point_format, const NodeEdits& edits);

// The output is the input with exactly the edits applied: header and VLRs as they were but
// for the EVLR fields and the root page fields; chunks in the input's file order, back to back,
// unedited ones byte for byte; edited nodes hold exactly the edited records; the counts of
// the hierarchy as they were; a single hierarchy page; the input's other EVLRs kept; and the
// COPC oracle accepts the file with the expected records.
void expect_edited_copy(const std::string& input, const std::string& output, const EditList& edits);

// Random edits on about a third of the nodes of a file: runs of classes, deletions and
// restores inside each node's points (and some points of empty nodes when there are any).
EditList random_edits(const CopcHierarchy& h, uint64_t seed, uint8_t max_class = 255);

// Writes a COPC copy whose chunks lie in reverse key order, with an extra hierarchy entry of
// 0 points under the deepest node; returns that entry's key.
VoxelKey write_reordered_copy(const std::string& input, const std::string& output);

}  // namespace ferlo::test
