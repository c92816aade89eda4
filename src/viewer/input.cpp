/*
 * Turns input events into changes of the viewer's state. Keys split in two: a held key only sets
 * or clears its flag, while an action key runs act once per press. Pointer events go through
 * pointer_event, which scales the cursor, lets press and release switch the drag flags, and
 * reports a click that view_pointer turns into a pick or a fence point. The flags join these
 * paths: Shift and Control change what some keys and the wheel do, and a cancel or lost focus
 * clears them all. The view_ handlers keep the holder borrowed until they return.
 */
#include "viewer/input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "viewer/actions.hpp"
#include "viewer/camera.hpp"
#include "viewer/lod.hpp"

namespace ferlo::viewer {
namespace {

// The one character of a UTF-8 text, or nothing for any other text.
std::optional<char32_t> single_character(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(s[0]);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  if (length == 0 || s.size() != length) return std::nullopt;
  // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. The
  // bytes EF 9C 80 give 0xF, then 0x3DC, then 0xF700, which is kKeyUp.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b >> 6) != 0x2) return std::nullopt;
    c = c << 6 | (b & 0x3F);
  }
  return c;
}

// The held flag a key drives, if any.
std::optional<HeldKey> held_key(char32_t c) {
  switch (c) {
    case U'w':
    case kKeyUp:
      return kForward;
    case U's':
    case kKeyDown:
      return kBack;
    case U'd':
    case kKeyRight:
      return kRight;
    case U'a':
    case kKeyLeft:
      return kLeft;
    case U'e':
      return kUp;
    case U'q':
      return kDown;
    case 0x10:
    case 0x15:
      return kShift;
    case 0x11:
    case 0x16:
      return kControl;
    default:
      return std::nullopt;
  }
}

// Must list the same keys as the switch in act: view_key ignores a key that is missing here, so
// its case there would not be reached.
bool is_action_key(char32_t c) {
  if (c >= kKeyF1 && c <= kKeyF5) return true;
  switch (c) {
    case U'f':
    case U'h':
    case U'l':
    case U'c':
    case U'g':
    case U't':
    case U'v':
    case U'1':
    case U'2':
    case U'3':
    case U'4':
    case U'0':
    case U'+':
    case U'=':
    case U'-':
    case U'_':
    case U']':
    case U'}':
    case U'[':
    case U'{':
    case U'.':
    case U'>':
    case U',':
    case U'<':
    case U'\'':
    case U'"':
    case U';':
    case U':':
    case kKeyPageUp:
    case kKeyPageDown:
    case kKeyHome:
    case kKeyEnd:
    case U'b':
    case U'x':
    case U'p':
    case U'm':
    case 0x0A:
    case 0x0D:
    case 0x08:
    case 0x1B:
    case kKeyDelete:
    case 0x7F:
    case U'z':
    case 0x1A:
    case U'y':
    case 0x19:
      return true;
    default:
      return false;
  }
}

// Copies the keys of the nodes that have edits, in the form refresh_edited_nodes takes.
std::vector<VoxelKey> edited_nodes(const Viewer& v) {
  std::vector<VoxelKey> keys;
  keys.reserve(v.edits->nodes.size());
  for (const auto& [key, node] : v.edits->nodes) keys.push_back(key);
  return keys;
}

// An action key pressed with a cloud open.
void act(Viewer& v, char32_t c, SteadyTime now) {
  if (c >= kKeyF1 && c <= kKeyF5) {
    // Slots run from 0 to 4, so kKeyF3 is slot 2. Shift is read from the held flags, as the key's
    // own character does not carry it.
    const int slot = static_cast<int>(c - kKeyF1);
    if (v.held[kShift]) {
      save_view(v, slot);
    } else {
      recall_view(v, slot);
    }
    return;
  }
  switch (c) {
    case U'f':
      frame_cloud(v);
      break;
    case U'h':
      // Cycles through 0, 1 and 2. In mode 2 the speed bar takes neither presses nor the wheel.
      v.text_mode = static_cast<uint8_t>((v.text_mode + 1) % 3);
      break;
    case U'l':
      v.edl_on = !v.edl_on;
      break;
    case U'c':
      v.compare = !v.compare;
      break;
    case U'g':
      v.background = (v.background + 1) % 4;
      break;
    case U't':
      toggle_ground_surface(v);
      break;
    case U'v':
      v.show_deleted = !v.show_deleted;
      // Only queues the edited nodes: their flags are rebuilt later, by apply_deferred_gpu_work.
      refresh_edited_nodes(v, edited_nodes(v));
      break;
    case U'1':
    case U'2':
    case U'3':
    case U'4':
      v.colour_mode = c - U'1';
      break;
    case U'0':
      v.fly_speed = v.reset_speed;
      break;
    case U'+':
    case U'=':
      v.point_budget = budget_up(v.point_budget);
      break;
    case U'-':
    case U'_':
      v.point_budget = budget_down(v.point_budget);
      break;
    case U']':
    case U'}':
      v.point_size = std::min(v.point_size + 0.5f, 16.0f);
      break;
    case U'[':
    case U'{':
      v.point_size = std::max(v.point_size - 0.5f, 1.0f);
      break;
    case U'.':
    case U'>':
      // Steps are factors of 1.25 cut off at the bounds, so a step up and one down need not cancel
      // out: 2.5 goes up to 3, then down to 2.4.
      v.edl_strength = std::min(v.edl_strength * 1.25f, 3.0f);
      break;
    case U',':
    case U'<':
      v.edl_strength = std::max(v.edl_strength / 1.25f, 0.02f);
      break;
    case U'\'':
    case U'"':
      // select_nodes skips nodes whose projected spacing is below this value, so raising it draws
      // fewer, coarser nodes and lowering it draws finer ones.
      v.detail = std::min(v.detail * 1.25, 20.0);
      break;
    case U';':
    case U':':
      v.detail = std::max(v.detail / 1.25, 0.25);
      break;
    case kKeyPageUp:
      step_clip_plane(v, true, true);
      break;
    case kKeyPageDown:
      step_clip_plane(v, true, false);
      break;
    case kKeyHome:
      step_clip_plane(v, false, true);
      break;
    case kKeyEnd:
      step_clip_plane(v, false, false);
      break;
    case U'b':
      clip_to_picks(v);
      break;
    case U'x':
      clear_clip(v);
      break;
    case U'p':
      start_speed_test(v, now);
      break;
    case U'm':
      next_tool(v);
      break;
    case 0x0A:
    case 0x0D:
      finish_tool(v);
      break;
    case 0x08:
      take_back_tool_step(v);
      break;
    case 0x1B:
      escape_tool(v);
      break;
    case kKeyDelete:
    case 0x7F:
      delete_selection(v);
      break;
    case U'z':
    case 0x1A:
      // Shift with Control is tested first, since the test for Control alone would also match it
      // and undo instead. Without Control the key changes nothing. 0x1A is the control character
      // for Ctrl+Z, as 0x19 below is for Ctrl+Y.
      if (v.held[kControl] && v.held[kShift]) {
        redo_edit(v);
      } else if (v.held[kControl]) {
        undo_edit(v);
      }
      break;
    case U'y':
    case 0x19:
      if (v.held[kControl]) redo_edit(v);
      break;
    default:
      break;
  }
}

// Clears the held keys and the drags together, for when their releases may not arrive; a flag left
// set would keep acting.
void release_everything(Viewer& v) {
  v.redraw = true;
  v.held = {};
  v.look = v.ground_pan = v.vertical_pan = v.speed_drag = false;
}

void press(Viewer& v, int button) {
  if (button == kRightButton) {
    v.look = true;
  } else if (button == kMiddleButton) {
    // From here on the button is the left one, as pointer_event lets no other through. The speed
    // bar is tried before panning, so a press on it does not move the view.
    v.vertical_pan = true;
  } else if (v.text_mode != 2 && in_speed_bar_hit_area(v, v.cursor[0], v.cursor[1])) {
    v.speed_drag = true;
    v.fly_speed = speed_at(v, v.cursor[0]);
  } else if (v.speed_drag) {
    v.speed_drag = false;
  } else {
    v.ground_pan = true;
    // Starts the distance that release compares with 4 to tell a click from a drag.
    v.drag_distance = 0;
  }
}

// True when the release is a click: a left button that moved less than 4 pixels while panning.
bool release(Viewer& v, int button) {
  if (button == kRightButton) {
    v.look = false;
  } else if (button == kMiddleButton) {
    v.vertical_pan = false;
  } else if (v.speed_drag) {
    // Ending a speed drag is not a click, so letting go of the bar picks nothing.
    v.speed_drag = false;
  } else {
    v.ground_pan = false;
    return v.drag_distance < 4;
  }
  return false;
}

}  // namespace

uint64_t budget_up(uint64_t budget) {
  const double up = static_cast<double>(budget) * 1.25;
  // 2^64 and above saturate.
  if (up >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(up);
}

uint64_t budget_down(uint64_t budget) {
  // The floor is 100,000: a budget of 110,000 would fall to 88,000 and becomes 100,000.
  return std::max<uint64_t>(static_cast<uint64_t>(static_cast<double>(budget) / 1.25), 100'000);
}

bool view_key(ViewerHolder& holder, std::string_view text, bool pressed, bool repeat,
              SteadyTime now) {
  if (pressed && repeat) return false;
  std::optional<char32_t> c = single_character(text);
  if (!c) return false;
  // With Shift down a letter arrives as its capital. Folding it makes a press as w and a release
  // as W drive the same flag.
  if (*c >= U'A' && *c <= U'Z') *c = *c - U'A' + U'a';
  const std::optional<HeldKey> held = held_key(*c);
  // Unbound text leaves before the holder is borrowed and asks for no redraw.
  if (!held && !is_action_key(*c)) return false;
  auto h = holder.borrow();
  if (!h->viewer) return true;
  Viewer& v = *h->viewer;
  v.redraw = true;
  if (held) {
    // Releases are stored as well as presses, and no cloud is needed, so a key let go while none
    // is open does not stay held.
    v.held[*held] = pressed;
  } else if (pressed && v.cloud) {
    act(v, *c, now);
  }
  return true;
}

bool pointer_event(HolderState& h, int kind, int button, float x, float y) {
  Viewer& v = *h.viewer;
  v.cursor = {x * v.scale_factor, y * v.scale_factor};
  // Comes before the kind is looked at, so the speed follows the cursor on every event of a drag,
  // its release included.
  if (v.speed_drag) {
    v.fly_speed = speed_at(v, v.cursor[0]);
    v.redraw = true;
  }
  if (kind == kMove) {
    // The first move has no earlier position to measure from, so it only records one.
    if (h.last_pointer) {
      look_or_pan_view(v, v.cursor[0] - (*h.last_pointer)[0], v.cursor[1] - (*h.last_pointer)[1]);
    }
    h.last_pointer = v.cursor;
    return false;
  }
  if (kind == kCancel) {
    release_everything(v);
    return false;
  }
  if ((kind != kPress && kind != kRelease) || button < kLeftButton || button > kMiddleButton) {
    return false;
  }
  bool click = false;
  if (v.cloud) {
    v.redraw = true;
    if (kind == kPress) {
      press(v, button);
    } else {
      click = release(v, button);
    }
  }
  // Presses and releases record the position too, so the next move is measured from here.
  h.last_pointer = v.cursor;
  return click;
}

bool view_pointer(ViewerHolder& holder, int kind, int button, float x, float y) {
  auto h = holder.borrow();
  if (!h->viewer) return true;
  if (pointer_event(*h, kind, button, x, y)) {
    // Tool 5 is the fence; with any other tool a click picks a point.
    if (h->viewer->tool == 5) {
      fence_click(*h->viewer);
    } else {
      pick_point(*h->viewer);
    }
  }
  return true;
}

bool view_wheel(ViewerHolder& holder, float delta) {
  auto h = holder.borrow();
  if (!h->viewer || !h->viewer->cloud) return true;
  Viewer& v = *h->viewer;
  v.redraw = true;
  const double notches = delta / 60.0;
  if (v.held[kControl] ||
      (v.text_mode != 2 && in_speed_bar_hit_area(v, v.cursor[0], v.cursor[1]))) {
    const double metre = view_units_per_metre(v);
    // Each notch multiplies the speed by 1.25, so a delta of 120 gives 1.5625 times. The bounds
    // are scaled by the view units in a metre to suit the cloud's units.
    v.fly_speed = std::clamp(v.fly_speed * std::pow(1.25, notches), kSlowestSpeed * metre,
                             kFastestSpeed * metre);
    return true;
  }
  if (const std::optional<Vec3> ray = screen_ray(v)) {
    // The step grows with the fly speed: one notch at speed 10 gives 3.3, or 16.5 with Shift. A
    // negative delta moves the eye back along the ray under the cursor.
    const double step = notches * v.fly_speed * 0.33 * (v.held[kShift] ? 5 : 1);
    for (int k = 0; k < 3; ++k) v.eye[k] += (*ray)[k] * step;
  }
  return true;
}

bool view_focus_lost(ViewerHolder& holder) {
  auto h = holder.borrow();
  if (h->viewer) release_everything(*h->viewer);
  return true;
}

bool view_speed_test(ViewerHolder& holder, SteadyTime now) {
  auto h = holder.borrow();
  if (h->viewer) start_speed_test(*h->viewer, now);
  return true;
}

}  // namespace ferlo::viewer
