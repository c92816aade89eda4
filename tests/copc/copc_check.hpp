// Checks of a COPC file the indexer wrote, against the input it was made from.
#pragma once

#include <string>

namespace ferlo::test {

// Reads the file back through the hierarchy reader and the chunk decoder and checks the
// layout (sorted nodes, chunks back to back from the point data, parents present, counts
// adding up, every point in its node's cube) and that its records are, as a multiset, the
// input's records converted to the output format. The header's counts by return (all 15)
// and bounds must describe the decoded records, counted here, and those records must carry
// the input's return numbers. The oracle must accept the file too, with the same node count
// and records (unless `oracle` is false: it refuses some VLRs that are copied from inputs as
// they are); without it the test fails under CI and is marked skipped otherwise.
void expect_valid_copc(const std::string& copc, const std::string& input, bool oracle = true);

// For a COPC file of any writer: decodes every node with our chunk decoder and checks that
// each point lies inside the cube the node's key names, and that the counts add up.
void expect_nodes_in_their_cubes(const std::string& copc);

}  // namespace ferlo::test
