// The 3D view's key, pointer, wheel and focus bindings, as the page's callbacks deliver them:
// each borrows the holder for its call and changes nothing without a viewer. Each returns
// whether the window is to be asked for a redraw (every event but an ignored key).
#pragma once

#include <string_view>

#include "viewer/holder.hpp"

namespace ferlo::viewer {

// Named keys arrive as single characters.
inline constexpr char32_t kKeyUp = 0xF700, kKeyDown = 0xF701, kKeyLeft = 0xF702, kKeyRight = 0xF703,
                          kKeyF1 = 0xF704, kKeyF5 = 0xF708, kKeyDelete = 0xF728, kKeyHome = 0xF729,
                          kKeyEnd = 0xF72B, kKeyPageUp = 0xF72C, kKeyPageDown = 0xF72D;

// The pointer's kinds and buttons.
enum PointerKind : int { kPress = 0, kRelease = 1, kMove = 2, kCancel = 3 };
enum PointerButton : int { kLeftButton = 0, kRightButton = 1, kMiddleButton = 2, kOtherButton = 3 };

// A key event with its text (one character; A to Z count as a to z): a press with repeat set,
// and any text that is not bound, are ignored. Movement and modifier keys are held from press
// to release with or without a cloud; every other binding acts on a press with a cloud open.
bool view_key(ViewerHolder& holder, std::string_view text, bool pressed, bool repeat,
              SteadyTime now);
// A pointer event at (x, y) logical pixels in the picture; a click picks, or with the fence
// tool adds to the fence.
bool view_pointer(ViewerHolder& holder, int kind, int button, float x, float y);
// The event's effect on the viewer and the holder's last position: true when it was a click
// (a left release after less than 4 pixels of panning). The viewer must exist.
bool pointer_event(HolderState& holder, int kind, int button, float x, float y);
// A vertical scroll of `delta` logical pixels (one notch is 60).
bool view_wheel(ViewerHolder& holder, float delta);
// The picture lost the key focus: nothing stays held.
bool view_focus_lost(ViewerHolder& holder);
// "Start" of the speed test dialog.
bool view_speed_test(ViewerHolder& holder, SteadyTime now);

// The display settings' steps, with their bounds.
uint64_t budget_up(uint64_t budget);
uint64_t budget_down(uint64_t budget);

}  // namespace ferlo::viewer
