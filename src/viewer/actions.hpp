// The actions of picking and measuring, the fence, the point edits, the saved views and the
// ground surface, as the keys and clicks of the 3D view reach them. Picking and the tools are
// in viewer/tools, the fence in viewer/fence_tool, the edits in viewer/point_edits, the kept
// views in viewer/views and the ground surface's switch here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "viewer/viewer.hpp"

namespace ferlo::viewer {

// A click in the picture with any tool but the fence: picks the point under the cursor.
void pick_point(Viewer& v);
// A click with the fence tool: adds a vertex, or closes the fence near its first one.
void fence_click(Viewer& v);
// M: the next tool. Return: closes the open measurement, or the fence. Backspace: takes back
// the last vertex or pick. Escape: drops the fence outline, else the selection.
void next_tool(Viewer& v);
void finish_tool(Viewer& v);
void take_back_tool_step(Viewer& v);
void escape_tool(Viewer& v);
// Delete, and the undo and redo keys.
void delete_selection(Viewer& v);
void undo_edit(Viewer& v);
void redo_edit(Viewer& v);
// F1 to F5: keep (with Shift) or go back to view slot 0 to 4 (views.cpp).
void save_view(Viewer& v, int slot);
void recall_view(Viewer& v, int slot);
// T: shows or hides the ground surface (it is drawn only once the mesh has come, and not
// while the clip box is on).
void toggle_ground_surface(Viewer& v);
// The Edit points panel's "Fence tool": between no tool and the fence tool, a half-drawn fence
// dropped. "Restore" and "Select none"; "Set class" answers a refusal with its text.
void switch_fence_tool(Viewer& v);
void restore_selection(Viewer& v);
void clear_selection(Viewer& v);
std::optional<std::string> reclassify_selection(Viewer& v, uint8_t class_number);

}  // namespace ferlo::viewer
