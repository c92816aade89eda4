// prepare: square patches cut out of the first file, every point marked with what both
// files called it, each patch written as a COPC file for a person to decide in the viewer.
#include <cmath>
#include <filesystem>
#include <system_error>

#include "assess/assess.hpp"
#include "assess/pair.hpp"
#include "assess/patch_file.hpp"
#include "base/files.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "vertical/declared.hpp"

namespace ferlo {
namespace {

using assess::ClassifiedPair;
using assess::GroundTable;

// The marks a person and the score read back.
constexpr uint8_t kBothGround = 2;
constexpr uint8_t kBothNotGround = 1;
constexpr uint8_t kToDecide = 12;
constexpr uint64_t kMaxPatchPoints = 30'000'000;
constexpr int kUserDataByte = 17;

struct Patch {
  const PatchSpec* spec = nullptr;
  std::string target;
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  std::vector<uint8_t> records;
  uint64_t points = 0, both_ground = 0, both_not_ground = 0, to_decide = 0;

  bool holds(double x, double y) const {
    return x >= min_x && x < max_x && y >= min_y && y < max_y;
  }
};

// Refuses a name that could make the target leave the output folder or name another file:
// full stops (so also ".."), both separators, the drive colon, and a NUL, which would cut the
// path short.
bool plain_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c == '.' || c == '/' || c == ':' || c == '\\' || c == '\0') return false;
  }
  return true;
}

// Names that one file system folder would take for one file: the same letters in any ASCII
// case (the folder may well be on a file system that ignores case).
std::string folded(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A patch's side in the first file's own unit, as a refusal names it: "4 m", "4 feet", "1 foot".
std::string side_text(double size, const std::optional<std::string>& unit) {
  if (!unit) return format("{} m", size);
  return format("{} {}", size, size == 1 ? *unit : unit_plural(*unit));
}

Status check_patches(const std::string& first, const std::vector<PatchSpec>& patches) {
  if (patches.empty()) return make_error("no patches given: use --patch NAME:E:N");
  for (const PatchSpec& p : patches) {
    if (!(p.size >= 5) || !std::isfinite(p.size)) {
      const std::optional<std::string> unit = coordinate_units_of_file(first).horizontal;
      return make_error(format("patch {} is {} wide; it must be at least {}", p.name,
                               side_text(p.size, unit), side_text(5, unit)));
    }
    if (!plain_name(p.name)) {
      return make_error(
          format("patch name {} must be plain letters and digits", quoted_text(p.name)));
    }
  }
  for (size_t i = 0; i < patches.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (folded(patches[i].name) == folded(patches[j].name)) {
        return make_error(format(
            "two patches are named {} and {}; they would be one file. Give each patch a name of "
            "its own",
            quoted_text(patches[j].name), quoted_text(patches[i].name)));
      }
    }
  }
  return ok_status();
}

// The folders of `folder` that do not exist yet, deepest first.
std::vector<std::filesystem::path> missing_folders(const std::string& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::path p = std::filesystem::path(folder).lexically_normal();
       !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    out.push_back(p);
    if (p == p.parent_path()) break;
  }
  return out;
}

// Removes the folders this run made; a folder that holds anything stays.
void remove_folders(const std::vector<std::filesystem::path>& made) {
  std::error_code ec;
  for (const std::filesystem::path& p : made) std::filesystem::remove(p, ec);
}

Status make_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return make_error(format("{}: {}", folder, os_error_text(ec.value())));
  if (!std::filesystem::is_directory(folder, ec)) {
    return make_error(format("{}: {}", folder, os_error_text(ENOTDIR)));
  }
  return ok_status();
}

std::vector<Patch> patches_of(const std::vector<PatchSpec>& specs, const std::string& folder) {
  std::vector<Patch> out;
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const PatchSpec& s : specs) {
    Patch p;
    p.spec = &s;
    p.target = format("{}{}.copc.laz", base, s.name);
    p.min_x = s.easting - s.size / 2;
    p.max_x = s.easting + s.size / 2;
    p.min_y = s.northing - s.size / 2;
    p.max_y = s.northing + s.size / 2;
    out.push_back(std::move(p));
  }
  return out;
}

// Appends one marked copy of the first file's record.
Status add_point(Patch& p, const uint8_t* record, size_t length, bool extended, bool in_a,
                 bool in_b) {
  if (p.points == kMaxPatchPoints) {
    return make_error(format("patch {} holds more than {} points; make it smaller", p.spec->name,
                             kMaxPatchPoints));
  }
  const size_t at = p.records.size();
  p.records.insert(p.records.end(), record, record + length);
  uint8_t* copy = p.records.data() + at;
  uint8_t mark = kToDecide;
  if (in_a && in_b) {
    mark = kBothGround;
    ++p.both_ground;
  } else if (!in_a && !in_b) {
    mark = kBothNotGround;
    ++p.both_not_ground;
  } else {
    ++p.to_decide;
  }
  set_record_class(copy, extended, mark);
  copy[kUserDataByte] = static_cast<uint8_t>((in_a ? 1 : 0) + (in_b ? 2 : 0));
  ++p.points;
  return ok_status();
}

Status cut_patches(ClassifiedPair& pair, const GroundTable& ga, const GroundTable& gb,
                   std::vector<Patch>& patches) {
  const uint16_t length = pair.first.header().record_length;
  RawPointBatch a, b;
  while (true) {
    FERLO_ASSIGN(const bool more, assess::compare_classified_pair(pair, a, b));
    if (!more) return ok_status();
    if (a.record_length != length) {
      return make_error("the first file's point records are not the length its header says");
    }
    for (size_t i = 0; i < a.count; ++i) {
      const uint8_t* ra = a.record(i);
      const Xyz p = point_xyz(ra, length, pair.first_transforms);
      bool judged = false, in_a = false, in_b = false;
      for (Patch& patch : patches) {
        if (!patch.holds(p.x, p.y)) continue;
        if (!judged) {
          in_a = ga(record_class(ra, pair.first_extended));
          in_b = gb(record_class(b.record(i), pair.second_extended));
          judged = true;
        }
        FERLO_TRY(add_point(patch, ra, length, pair.first_extended, in_a, in_b));
      }
    }
  }
}

constexpr const char* kNextText =
    "\nNext: open each patch in the 3D view (Open), press Classes, show only class {0} "
    "(reserved) and set each group you decide to class {1} (ground) or class {2} (unclassified) "
    "with the fence tool (Edit panel, Set class). A point you leave in class {0} is not scored. "
    "Then Save edited copy, and run: ferlo assess score FILE...\n";

Result<std::string> write_patches(const LasHeader& header, const GroundClassSets& sets,
                                  std::vector<Patch>& patches) {
  std::string r = format_ground_sets(sets) + "\n\n";
  // The patches are cut in the first file's own X and Y unit.
  const std::optional<std::string> unit = declared_coordinate_units(header).horizontal;
  for (Patch& p : patches) {
    const PatchSpec& s = *p.spec;
    if (p.points == 0) {
      r += format("{}: no points inside {} {} around E {} N {}; nothing written\n", s.name, s.size,
                  unit ? std::string_view(*unit) : "m", s.easting, s.northing);
      continue;
    }
    FERLO_TRY(assess::write_patch_file(header, p.records.data(), p.points, p.target));
    std::vector<uint8_t>().swap(p.records);  // written: its memory goes back
    r += format("{}: {} points  ({} both ground, {} both not ground, {} to decide)  -> {}\n",
                s.name, p.points, p.both_ground, p.both_not_ground, p.to_decide, p.target);
  }
  r += fmt::format(fmt::runtime(kNextText), kToDecide, kBothGround, kBothNotGround);
  return r;
}

// Everything before the first patch file is written; `made` are the folders it created.
Result<std::vector<Patch>> read_patches(const std::string& first, const std::string& second,
                                        const GroundClassSets& sets,
                                        const std::vector<PatchSpec>& specs,
                                        const std::string& folder, LasHeader& header) {
  std::vector<Patch> patches = patches_of(specs, folder);
  for (const Patch& p : patches) {
    if (path_exists(p.target)) return make_error(refuse_overwrite_text(p.target));
  }
  const GroundTable ga = assess::ground_table(sets.first);
  const GroundTable gb = assess::ground_table(sets.second);
  FERLO_ASSIGN(ClassifiedPair pair, assess::check_same_points(first, second));
  header = pair.first.header();
  if (header.record_length <= kUserDataByte) {
    return make_error("the point format has no user data byte");
  }
  FERLO_TRY(cut_patches(pair, ga, gb, patches));
  return patches;
}

}  // namespace

Result<std::string> assess_prepare(const std::string& first, const std::string& second,
                                   const GroundClassSets& sets,
                                   const std::vector<PatchSpec>& patches,
                                   const std::string& out_folder) {
  FERLO_TRY(check_patches(first, patches));
  const std::vector<std::filesystem::path> made = missing_folders(out_folder);
  if (Status s = make_folder(out_folder); !s.ok()) {
    remove_folders(made);
    return make_error(s.error());
  }
  LasHeader header;
  auto cut = read_patches(first, second, sets, patches, out_folder, header);
  if (!cut) {
    // Nothing was written: the folders this run made go too.
    remove_folders(made);
    return make_error(cut.error());
  }
  return write_patches(header, sets, *cut);
}

}  // namespace ferlo
