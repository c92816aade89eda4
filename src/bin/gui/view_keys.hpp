// The text a key event of the 3D View's picture gives the viewer. Qt gives no text for the
// arrows, the function keys, Home, End, the page keys, Delete and the modifiers, and gives
// Return, Backspace and Escape by platform: those are named by one private-use or control
// character instead, and Ctrl with a letter by that letter's control character.
#pragma once

#include <QString>
#include <Qt>

namespace ferlo::gui {

QString view_key_text(int key, Qt::KeyboardModifiers modifiers, const QString& text);

}  // namespace ferlo::gui
