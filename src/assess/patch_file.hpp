// One patch written as a COPC file: the records go to a LAZ file beside the target, which is
// indexed into the target and then removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "lasio/header.hpp"

namespace ferlo::assess {

// "P.copc.laz" is first written as "P.copc.part.laz".
std::string patch_part_path(const std::string& target);

// Writes `count` records in the first file's point format (with its header, less the LASzip
// and COPC records) and indexes them into `target`. Nothing but the target stays behind.
Status write_patch_file(const LasHeader& first_header, const uint8_t* records, size_t count,
                        const std::string& target);

}  // namespace ferlo::assess
