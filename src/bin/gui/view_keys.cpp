/*
 * Turns a key press into the short text the viewer reads. Three sources are tried in order: the
 * fixed table of named keys, then Ctrl with a letter, then the text Qt supplied.
 */
#include "bin/gui/view_keys.hpp"

namespace ferlo::gui {
namespace {

// The character of a named key; 0 for a key Qt's own text serves.
char16_t named_key(int key) {
  // Both the main Return key and the keypad's Enter give 0x0D, so the viewer can't tell them
  // apart.
  switch (key) {
    case Qt::Key_Up:
      return 0xF700;
    case Qt::Key_Down:
      return 0xF701;
    case Qt::Key_Left:
      return 0xF702;
    case Qt::Key_Right:
      return 0xF703;
    case Qt::Key_F1:
      return 0xF704;
    case Qt::Key_F2:
      return 0xF705;
    case Qt::Key_F3:
      return 0xF706;
    case Qt::Key_F4:
      return 0xF707;
    case Qt::Key_F5:
      return 0xF708;
    case Qt::Key_Delete:
      return 0xF728;
    case Qt::Key_Home:
      return 0xF729;
    case Qt::Key_End:
      return 0xF72B;
    case Qt::Key_PageUp:
      return 0xF72C;
    case Qt::Key_PageDown:
      return 0xF72D;
    case Qt::Key_Backspace:
      return 0x08;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 0x0D;
    case Qt::Key_Escape:
      return 0x1B;
    case Qt::Key_Shift:
      return 0x10;
    case Qt::Key_Control:
      return 0x11;
    default:
      return 0;
  }
}

}  // namespace

QString view_key_text(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  if (const char16_t named = named_key(key)) return QString(QChar(named));
  // Ctrl with A gives 1 and Ctrl with C gives 3, up to 26 for Z. Named keys were answered above,
  // so Ctrl does not alter them.
  if (modifiers.testFlag(Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
    return QString(QChar(static_cast<char16_t>(key - Qt::Key_A + 1)));
  }
  return text;
}

}  // namespace ferlo::gui
