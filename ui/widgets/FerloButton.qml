import QtQuick
import QtQuick.Controls.Basic
import Ferlo

// The program's push button: 32 px high; assistive technology reads its text as its name,
// and its press action clicks it while it is enabled, taking the keyboard focus first as a
// click does, so that a dialog it opens gives the focus back to it. The primary button
// (`highlighted`) is drawn in the accent colour, and in a paler accent while it is disabled.
// The colours are set per colour group: one colour for all groups would draw a disabled
// button as an enabled one.
Button {
    implicitHeight: 32
    palette.active.dark: Theme.accent
    palette.inactive.dark: Theme.accent
    palette.disabled.dark: Theme.accentDisabled
    palette.active.brightText: Theme.accentForeground
    palette.inactive.brightText: Theme.accentForeground
    palette.disabled.brightText: Theme.accentForeground
    Accessible.name: text
    Accessible.onPressAction: {
        if (!enabled) return
        if (focusPolicy & Qt.ClickFocus) forceActiveFocus(Qt.OtherFocusReason)
        clicked()
    }
}
