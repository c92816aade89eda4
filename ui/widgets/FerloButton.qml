import QtQuick
import QtQuick.Controls.Basic

// The program's push button: 32 px high; assistive technology reads its text as its name,
// and its press action clicks it while it is enabled.
Button {
    implicitHeight: 32
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
}
