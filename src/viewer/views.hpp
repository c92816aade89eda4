// The five kept views: camera positions in world coordinates that Shift+F1 to Shift+F5 (or the
// page's "Keep view:" buttons) keep and F1 to F5 (or "Go to:") bring back, and their file
// `views.tsv` in the user's ".ferlo" folder, written on every keep and read once when the
// viewer is made. Slots are 0 to 4 here and 1 to 5 in every text and in the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/holder.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewer {

using SavedViews = std::array<SavedView, 5>;

// The values of USERPROFILE, else of HOME (a set but empty value counts), then
// ".ferlo/views.tsv"; nothing when neither is set.
std::optional<std::string> views_path(const std::optional<std::string>& userprofile,
                                      const std::optional<std::string>& home);
// The same from this process's environment.
std::optional<std::string> views_path();

// The file's text: one line per set slot, ascending, "slot\tx\ty\tz\tyaw\tpitch\n" with three
// decimals for the position and six for the angles.
std::string views_file_text(const SavedViews& views);

// The slots a file's text sets. Lines that are not six tab-separated fields (each trimmed) of
// a slot 1 to 5 and five finite numbers are passed over (read_saved_views names them); a later
// line for a slot wins.
SavedViews parse_views_text(std::string_view text);

// Far more than any views.tsv holds (five lines); a larger file is refused by its size before
// it is read.
inline constexpr uint64_t kMaxViewsBytes = 16'000'000;

// The name a views.tsv that was not read whole is kept under beside the new one: this, or with
// ".2" ... ".99" after it when that is taken.
inline constexpr const char* kUnreadableViewsName = "views.tsv.unreadable";

// What reading views.tsv gave. `skipped` holds the numbers of the lines that set no view, in
// file order (each spoils its own line only); `reasons` the different reasons why, in the order
// each first appears ("not UTF-8 text", "empty", "holds the control character U+0000", "7
// tab-separated fields, not 6", "its z is not a finite number" ...), and `reason_of` beside
// `skipped` which of them is each line's, so that a file of a million spoilt lines holds one
// text per reason, not per line; `unreadable` the reading error of something at the path that
// could not be read (a FIFO, a link to a device or to nothing, a file refused by its size). A
// file that was not read whole is kept aside before the views are next written.
struct ReadViews {
  SavedViews views{};
  std::vector<size_t> skipped;
  std::vector<uint32_t> reason_of;
  std::vector<std::string> reasons;
  std::optional<std::string> unreadable;
  bool whole() const { return skipped.empty() && !unreadable; }
  // Why the i-th skipped line sets no view.
  const std::string& reason(size_t i) const { return reasons[reason_of[i]]; }
};

// The slots the file at `path` sets, line by line; all empty without a path or when there is
// nothing at the path (which reads whole).
ReadViews read_saved_views(const std::optional<std::string>& path);

// The message line for a file at `path` that was not read whole: which lines were skipped and
// why (lines skipped for the same reason together), or why it could not be read, and that it is
// kept aside at the next keep; nothing when it read whole.
std::optional<std::string> views_read_note(const ReadViews& read, const std::string& path);

// `view_tab_on_view_slot`: keeps (keep) or recalls view `slot` when a viewer exists; a slot
// outside 0 to 4 does nothing but ask for a redraw. True: ask the window for a redraw.
bool view_slot(ViewerHolder& holder, int slot, bool keep);

}  // namespace ferlo::viewer
