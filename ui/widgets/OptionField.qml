import QtQuick
import QtQuick.Layouts

// A field of an option row: a line edit of one fixed width whatever the row's width or the
// text, at least 32 px high, always enabled. Like every line edit of the program it shows the
// property the host binds to `field_text` and reports each change through `edited`; it has no
// Return handler.
FerloTextField {
    property int fieldWidth: 80

    enabled: true
    Layout.minimumWidth: fieldWidth
    Layout.preferredWidth: fieldWidth
    Layout.maximumWidth: fieldWidth
    Layout.fillWidth: false
    Layout.fillHeight: true
    Layout.minimumHeight: 32
    // A text longer than the field shows from its start until the user moves into it.
    Component.onCompleted: cursorPosition = 0
}
