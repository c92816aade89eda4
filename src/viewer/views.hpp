// The five kept views: camera positions in world coordinates that Shift+F1 to Shift+F5 (or the
// page's "Keep view:" buttons) keep and F1 to F5 (or "Go to:") bring back, and their file
// `views.tsv` in the user's ".ferlo" folder, written on every keep and read once when the
// viewer is made. Slots are 0 to 4 here and 1 to 5 in every text and in the file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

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
// a slot 1 to 5 and five finite numbers are passed over; a later line for a slot wins.
SavedViews parse_views_text(std::string_view text);

// The slots the file at `path` sets; all empty without a path, when there is no file, it
// cannot be read or it is not UTF-8.
SavedViews read_saved_views(const std::optional<std::string>& path);

// `view_tab_on_view_slot`: keeps (keep) or recalls view `slot` when a viewer exists; a slot
// outside 0 to 4 does nothing but ask for a redraw. True: ask the window for a redraw.
bool view_slot(ViewerHolder& holder, int slot, bool keep);

}  // namespace ferlo::viewer
