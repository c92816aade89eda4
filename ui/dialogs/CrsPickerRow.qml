import QtQuick
import Ferlo

// One result of the CRS picker: a 28 px row as wide as the list, its line elided at the end,
// 8 px free on each side. The row under the pointer is drawn in the accent colour; a click
// reports the row's index. No row is ever marked as selected.
Rectangle {
    id: row
    property string line
    property int row_index
    signal chosen(int row_index)

    height: 28
    color: touch.containsMouse ? Theme.accent : "transparent"

    Text {
        objectName: "crs_picker_row_text"
        x: 8
        width: row.width - 16
        height: row.height
        text: row.line
        textFormat: Text.PlainText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: touch.containsMouse ? Theme.accentForeground : Theme.foreground
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    MouseArea {
        id: touch
        objectName: "choose_crs"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.chosen(row.row_index)
    }
}
