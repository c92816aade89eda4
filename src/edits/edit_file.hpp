// The edit-list file `<cloud>.ferlo-edits` beside a COPC file: reading it (checked against
// the cloud it was made for) and writing it so that the file on disk is always a whole list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "copc/hierarchy.hpp"
#include "edits/edits.hpp"

namespace ferlo {

// The cloud a list was made for, as both programs take it from the file system: its size
// and its last modification in whole seconds since 1970-01-01 UTC (0 before 1970). Edits name
// points by position, so a list is only valid while the cloud keeps this stamp.
struct IdentityStamp {
  uint64_t size = 0;
  uint64_t modified = 0;
  bool operator==(const IdentityStamp&) const = default;
};

// The stamp of the file at `cloud`; the error is the system's text alone.
Result<IdentityStamp> identity_stamp(std::string_view cloud);

// The sidecar of a cloud: its path's text with ".ferlo-edits" appended (site.copc.laz has
// site.copc.laz.ferlo-edits).
std::string default_edit_list_path(std::string_view cloud);

// The name a list is written under before it is moved over the old one: the list's path
// with its extension replaced by "ferlo-edits.tmp".
std::string edit_list_temp_path(std::string_view list);

inline constexpr size_t kEditListHeaderBytes = 32;
inline constexpr uint32_t kEditListVersion = 1;

// The points of a cloud that an edit can name: the point counts of its hierarchy's entries,
// each counted only where its chunk's bytes can hold it (laz::chunk_claim_plausible: every
// reader refuses a node that claims more, so no edit of it can land), and never more than the
// cloud's file of `cloud_bytes` can hold. The header's total is a claim and plays no part.
uint64_t editable_points(const std::vector<Entry>& entries, uint64_t cloud_bytes);

// The most bytes an edit list for a cloud of `cloud_points` points can take: every point edited
// alone, each in a node record of its own (saturated, never wrapping).
uint64_t edit_list_byte_limit(uint64_t cloud_points);

// Reads the list at `path`, made for a cloud of the given stamp that holds `cloud_points`
// points. A file larger than edit_list_byte_limit of them is refused by its size before it is
// read. Every malformed form is refused with a text that names the path, and no list is
// returned in part; the memory used is bounded by a small multiple of the file's size whatever
// the file says, and a list that does not fit in memory is refused.
Result<EditList> load_edit_list(std::string_view path, uint64_t size, uint64_t modified,
                                uint64_t cloud_points);

// The same from the file's bytes; `path` only names the list in messages.
Result<EditList> parse_edit_list(const uint8_t* data, size_t length, std::string_view path,
                                 uint64_t size, uint64_t modified);

// The file's bytes for a list: nodes in ascending key order, each with its maximal runs.
std::vector<uint8_t> edit_list_bytes(const EditList& list, uint64_t size, uint64_t modified);

// Writes the list under `path`: into a temporary file created new (a stale one is removed
// first; a folder in its place is named, see clear_stale_temp), flushed to the disk and closed,
// each step checked, then renamed over the old list. A failed save leaves the old list as it was;
// after a crash at any moment the file at `path` is the old list or the new one, whole.
Status write_edit_list(const EditList& list, std::string_view path, uint64_t size,
                       uint64_t modified);

}  // namespace ferlo
