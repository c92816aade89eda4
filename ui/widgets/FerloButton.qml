import QtQuick
import QtQuick.Controls.Basic
import Ferlo

// The program's push button: 32 px high; assistive technology reads its text as its name,
// and its press action clicks it while it is enabled. The primary button (`highlighted`) is
// drawn in the accent colour.
Button {
    implicitHeight: 32
    palette.dark: Theme.accent
    palette.brightText: Theme.dark ? "#000000" : "#ffffff"
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
}
