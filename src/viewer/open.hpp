// Opening a cloud for viewing: from the page's path to the open cloud, the loaders, the reset
// of everything the previous cloud left, the edit-list sidecar, the intensity range, the fly
// speed and the home camera. Also the viewer's creation and the test for another frame.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "viewer/holder.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewer {

// The body of the page's `view_tab_on_open`: opens the file named by the path text (white
// space, then quotes, trimmed from both ends) and returns the text for `view_status`: the
// cloud's counts, and how many nodes and points of its hierarchy cannot be placed in the octree
// when some cannot. A cloud without a root node is refused. Without a viewer the cloud waits in
// the holder as the pending cloud; a refused file leaves whatever is open as it was.
std::string open_from_page(ViewerHolder& holder, std::string_view path_text);

// The rendering hook's creation of the viewer: the holder's class mask copied in, the kept
// views read from views.tsv, and a pending cloud taken out of the holder and opened.
Viewer& create_viewer(HolderState& holder, SteadyTime now);

// Replaces whatever the viewer shows by `cloud`, starting max(loader_threads, 1) loaders.
// What goes wrong inside shows on the overlay's message lines.
void open_view_cloud(Viewer& viewer, SharedSource cloud, uint64_t loader_threads);

// The next frame has to be drawn: the speed test runs, something changed, nodes are loading,
// a worker's answer is awaited, or a movement key is held.
bool view_needs_redraw(const Viewer& viewer);

// The 2 % and 98 % intensities of the root node's points; (0, 1) when the root cannot be read
// or holds no points. The high end is at least one above the low end, within 16 bits.
std::array<uint16_t, 2> root_intensity_range(const copcview::CopcSource& cloud);

// Where the home view looks: the middle of the header's bounds of the points, axis by axis,
// and the cube's centre on an axis whose bounds are unordered, not numbers, or outside the cube.
Vec3 home_target(const copcview::CopcSource& cloud);

// The home view: 1.7 radii south of the points' middle and one radius above it, looking at it,
// or farther back on that line where the picture would not hold every corner of the header's
// bounds from there.
void home_camera(Viewer& viewer);
// A cloud opens before its picture has settled to its size (the page lays its toolbar out
// around the new status): a camera still where the home view put it is fitted to the picture
// it is now drawn in. A camera the user has moved stays.
void keep_home_view_fitted(Viewer& viewer);

// Saves the edit list to the sidecar after a change: writes it, or removes the sidecar when no
// edit is left; without a save target nothing is saved. A sidecar refused at the open is first
// moved aside to "<sidecar>.refused" (or ".refused-2", ...), never overwritten, with a message
// line naming where it went. A failure becomes the warning line "the edits could not be saved:
// {}" and the result is false; true when the edits were saved or there is nowhere to save them.
bool autosave_edits(Viewer& viewer);

// The message of a cloud whose edits cannot be saved because its size and time cannot be read.
inline constexpr const char* kUnsavableEdits = "edits of this cloud cannot be saved: {}";

}  // namespace ferlo::viewer
