// The LDP JSON backup: site low-distortion projection definitions as they travel between
// installations and to and from other survey and drawing software.
//
// {"definitions": [{...}], "kind": "quorvant_my_ldp_backup", "written_by": "ferlo ..."}, each
// definition with name, projection_type, lat_dms / lat_origin_dd, lon_dms / lon_origin_dd,
// k0, false_easting, false_northing, ellipsoid and description.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crs/ldp.hpp"

namespace ferlo {

// The definitions of one backup file, in file order.
using LdpBackup = std::vector<LdpDefinition>;

// The backup text of one definition: members in ascending key order, two blanks per level,
// one line feed at the end. Fails on a text that is not UTF-8 and on numbers that
// check_ldp_numbers refuses.
Result<std::string> ldp_backup_text(const LdpDefinition& d);

// Writes the backup of one definition, replacing a file of that name. The text goes to a
// file beside it that is renamed into place, so a failure never leaves half a backup.
// Fails with "cannot write {}: {}".
Status write_ldp_backup(std::string_view path, const LdpDefinition& d);

// Writes the backup of one definition over whatever file the path names, for a user who has
// chosen to replace it: the text goes to a new file beside it, which is renamed over the path
// only once it is whole on the disk, so a failure leaves the old file as it was. Fails with
// "cannot write {}: {}".
Status replace_ldp_backup(std::string_view path, const LdpDefinition& d);

// The definitions of a backup file, in file order, every one checked: a file from elsewhere
// that is not a backup, or a definition with a member it cannot use, is one error text
// naming the file (and the definition and member), and no definitions.
Result<LdpBackup> read_ldp_backup(std::string_view path);

// The same for a backup's text; errors do not name a file.
Result<LdpBackup> parse_ldp_backup(std::string_view text);

// The angle of a definition from its text member (e.g. "lat_dms") when that reads as an
// angle, else from its decimal member (e.g. "lat_origin_dd"): a number, or a text holding
// one. "{label} is missing" when neither is there.
Result<double> backup_angle_field(const nlohmann::json& definition, std::string_view dms_key,
                                  std::string_view dd_key, std::string_view label);

// "{label}: {error}".
std::string text_context(std::string_view label, std::string_view error);

// The largest backup file read: far beyond thousands of definitions.
inline constexpr uint64_t kMaxBackupBytes = 16'000'000;

// How deep a backup's JSON may nest (a backup itself is three levels deep).
inline constexpr int kMaxBackupDepth = 64;

}  // namespace ferlo
