// score: each file's calls, carried in the user data of the decided patch files, against the
// classes a person gave the points.
#include <string_view>

#include "assess/assess.hpp"
#include "assess/pair.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"

namespace ferlo {
namespace {

// These three values must stay equal to the class marks that prepare.cpp gives the patch points.
// They are declared separately in each file, so changing one side alone would move points into the
// wrong count here.
constexpr uint8_t kRealGround = 2;
constexpr uint8_t kRealNotGround = 1;
constexpr uint8_t kUndecided = 12;
// User data sits at byte 17 in both the older and the extended LAS record layouts, so one offset
// serves both. The class byte moves between them, which is why the class is read through
// record_class with the format flag.
constexpr int kUserDataByte = 17;

// One file's calls against the truth.
struct Calls {
  // Each scored point adds to exactly one of these four, so their sum is the number of scored
  // points. calls_row uses that sum as the base for the wrong share.
  uint64_t ground_ok = 0, ground_lost = 0, not_ground_called = 0, not_ground_ok = 0;

  void add(bool called_ground, bool real_ground) {
    if (real_ground) {
      ++(called_ground ? ground_ok : ground_lost);
    } else {
      ++(called_ground ? not_ground_called : not_ground_ok);
    }
  }
  Calls& operator+=(const Calls& o) {
    ground_ok += o.ground_ok;
    ground_lost += o.ground_lost;
    not_ground_called += o.not_ground_called;
    not_ground_ok += o.not_ground_ok;
    return *this;
  }
};

// A record ends in one of four ways: scored into both `first` and `second`, undecided, other
// class, or withheld. The disagreement counters cover scored points only, and first_right plus
// second_right equals disagreements.
struct PatchScore {
  std::string label;
  Calls first, second;
  uint64_t undecided = 0, other_class = 0, withheld = 0;
  uint64_t disagreements = 0, first_right = 0, second_right = 0;

  // Sums the counters and leaves `label` alone, since a total has no single patch name. A counter
  // added to the struct has to be added here too, or the ALL PATCHES rows would miss it.
  PatchScore& operator+=(const PatchScore& o) {
    first += o.first;
    second += o.second;
    undecided += o.undecided;
    other_class += o.other_class;
    withheld += o.withheld;
    disagreements += o.disagreements;
    first_right += o.first_right;
    second_right += o.second_right;
    return *this;
  }
};

// "out/P1.copc.laz" becomes "P1". The endings come off from the right, so .laz must go before
// .copc can be seen; a plain "P1.laz" also gives "P1". The match is case sensitive.
std::string patch_label(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.ends_with(".laz")) name.remove_suffix(4);
  if (name.ends_with(".copc")) name.remove_suffix(5);
  return std::string(name);
}

void score_record(const uint8_t* rec, bool extended, PatchScore& s) {
  // Tested before the class, so a withheld point is left out even when its class is 1 or 2.
  if (record_withheld(rec, extended)) {
    ++s.withheld;
    return;
  }
  const uint8_t c = record_class(rec, extended);
  if (c == kRealGround || c == kRealNotGround) {
    const bool truth = c == kRealGround;
    // Bit 0 holds the first file's call and bit 1 the second's, as prepare packed them. For
    // example, user data 1 with class 1 means that only the first called ground and the truth is
    // not ground: the first gains a not_ground_called, the second a not_ground_ok, and
    // second_right goes up.
    const bool a = (rec[kUserDataByte] & 0x01) != 0;
    const bool b = (rec[kUserDataByte] & 0x02) != 0;
    s.first.add(a, truth);
    s.second.add(b, truth);
    // The truth has two values here, so when the calls differ exactly one of them is right.
    if (a != b) {
      ++s.disagreements;
      if (a == truth) ++s.first_right;
      if (b == truth) ++s.second_right;
    }
  } else if (c == kUndecided) {
    ++s.undecided;
  } else {
    ++s.other_class;
  }
}

Result<PatchScore> score_file(const std::string& path) {
  auto reader = open_point_file(path);
  if (!reader) return make_error(reader.error());
  PatchScore s;
  s.label = patch_label(path);
  // Taken from each patch's own header, so patches in different point formats can be scored
  // together.
  const bool extended = is_extended_format(reader->header().point_format);
  RawPointBatch batch;
  while (true) {
    if (Status st = reader->read_batch(batch, assess::kPairBatch); !st.ok()) {
      return make_error(format("{}: {}", path, st.error()));
    }
    // A successful read that gives no records marks the end of the file.
    if (batch.count == 0) return s;
    for (size_t i = 0; i < batch.count; ++i) score_record(batch.record(i), extended, s);
  }
}

// An empty whole is divided by 1 instead of 0. Its part is then 0 as well, so the table shows
// 0.00% and not NaN.
double share(uint64_t part, uint64_t whole) {
  return static_cast<double>(part) * 100 / static_cast<double>(whole == 0 ? 1 : whole);
}

constexpr const char* kHead = "{:<14} {:<7} {:>10} {:>10} {:>10} {:>10}   {:>8}  {:>8}  {:>8}\n";

// With 90 ground ok, 10 lost, 30 not ground called and 70 not ground ok, complete is 90/100 = 90%,
// correct is 90/120 = 75% and wrong is 40/200 = 20%. The number widths plus the percent sign match
// the columns of kHead, so the two formats must change together.
std::string calls_row(std::string_view label, std::string_view file, const Calls& c) {
  const uint64_t all = c.ground_ok + c.ground_lost + c.not_ground_called + c.not_ground_ok;
  return format("{:<14} {:<7} {:>10} {:>10} {:>10} {:>10}   {:>7.2f}%  {:>7.2f}%  {:>7.2f}%\n",
                label, file, c.ground_ok, c.ground_lost, c.not_ground_called, c.not_ground_ok,
                share(c.ground_ok, c.ground_ok + c.ground_lost),
                share(c.ground_ok, c.ground_ok + c.not_ground_called),
                share(c.ground_lost + c.not_ground_called, all));
}

std::string patch_rows(std::string_view label, const PatchScore& s) {
  std::string rows = calls_row(label, "first", s.first);
  rows += calls_row("", "second", s.second);
  return rows;
}

std::string disagreement_row(std::string_view label, const PatchScore& s) {
  return format(
      "  {:<14} {:>9} points   first right {:>9} ({:>5.1f}%)   second right {:>9} ({:>5.1f}%)\n",
      label, s.disagreements, s.first_right, share(s.first_right, s.disagreements), s.second_right,
      share(s.second_right, s.disagreements));
}

std::string score_report(const std::vector<PatchScore>& scores) {
  PatchScore all;
  for (const PatchScore& s : scores) all += s;
  // With one patch the total rows would only repeat its own. `all` is still summed, because the
  // lines on unscored points read it in either case.
  const bool several = scores.size() >= 2;
  std::string r = fmt::format(fmt::runtime(kHead), "patch", "file", "ground ok", "ground lost",
                              "not ground", "not ground", "complete", "correct", "wrong");
  r += fmt::format(fmt::runtime(kHead), "", "", "called", "(missed)", "called", "ok", "", "", "");
  for (const PatchScore& s : scores) r += patch_rows(s.label, s);
  if (several) {
    r += '\n';
    r += patch_rows("ALL PATCHES", all);
  }
  r += "\nWhere the two files DISAGREED, and you decided the point:\n";
  for (const PatchScore& s : scores) r += disagreement_row(s.label, s);
  if (several) r += disagreement_row("ALL PATCHES", all);
  r += "\nground ok called = real ground called ground; ground lost = real ground called something "
       "else;\nnot ground called = not ground called ground (the canopy and objects kept); not "
       "ground ok = right.\ncomplete = ground ok / real ground.  correct = ground ok / called "
       "ground.  wrong = share of scored points wrong.\n";
  r += format(
      "Not scored: {} still in class {} (undecided), {} in another class, {} withheld "
      "(deleted).\n",
      all.undecided, kUndecided, all.other_class, all.withheld);
  if (all.undecided != 0) {
    r += format(
        "\nINCOMPLETE: {} points are still in class {}. Until you decide them, the table "
        "covers only\nthe points both files agreed on, so it flatters both files and says "
        "nothing about which is better.\n",
        all.undecided, kUndecided);
  }
  r += "A point both files agreed on counts as right unless you changed it, so a mistake they "
       "share that you did not look at is not found.\n";
  return r;
}

}  // namespace

// The first file that fails ends the run with its error, so a report covers all the files given,
// in the order given.
Result<std::string> assess_score(const std::vector<std::string>& files) {
  if (files.empty()) return make_error("no patch files given");
  std::vector<PatchScore> scores;
  for (const std::string& f : files) {
    FERLO_ASSIGN(PatchScore s, score_file(f));
    scores.push_back(std::move(s));
  }
  return score_report(scores);
}

}  // namespace ferlo
