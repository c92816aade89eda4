// Checks of a COPC file the indexer wrote, against the input it was made from.
#pragma once

#include <string>

namespace ferlo::test {

// Reads the file back through the hierarchy reader and the chunk decoder and checks the
// layout (sorted nodes, chunks back to back from the point data, parents present, counts
// adding up, every point in its node's cube) and that its records are, as a multiset, the
// input's records converted to the output format. With the node oracle installed, it must
// accept the file too, with the same node count and records (unless `oracle` is false:
// the oracle refuses some VLRs that are copied from inputs as they are).
void expect_valid_copc(const std::string& copc, const std::string& input, bool oracle = true);

}  // namespace ferlo::test
