import QtQuick
import QtQuick.Layouts
import Ferlo

// One input of the Merge list: a 24 px row as wide as the list, the path from 8 px on and cut
// at its end with an ellipsis, "remove" ending 8 px before the right edge. A click anywhere on
// the row takes that file out of the list; the row under the pointer is drawn in the accent
// colour. Rows take no keyboard focus and offer assistive technology no action: their texts
// are read, nothing more.
Rectangle {
    id: row
    required property MainWindowState ui
    required property string file_path
    required property int row_index
    readonly property bool hovered: touch.containsMouse

    objectName: "merge_row_" + row_index
    height: 24
    color: hovered ? Theme.accent : "transparent"

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 6

        Text {
            id: path
            objectName: row.objectName + "/path"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // A path too long for the row shrinks to an ellipsis, never further.
            Layout.minimumWidth: Math.min(Math.ceil(implicitWidth), Math.ceil(ellipsis.advanceWidth))
            Layout.preferredWidth: Math.ceil(implicitWidth)
            text: row.file_path
            textFormat: Text.PlainText
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            color: row.hovered ? Theme.accentForeground : Theme.foreground
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            TextMetrics {
                id: ellipsis
                font: path.font
                text: "\u2026"
            }
        }
        Text {
            objectName: row.objectName + "/remove"
            Layout.fillHeight: true
            Layout.minimumWidth: Math.ceil(implicitWidth)
            Layout.preferredWidth: Math.ceil(implicitWidth)
            text: "remove"
            textFormat: Text.PlainText
            font.pixelSize: 11
            verticalAlignment: Text.AlignVCenter
            color: row.hovered ? Theme.accentForeground : Theme.quiet
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    MouseArea {
        id: touch
        objectName: row.objectName + "/touch"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.ui.remove_merge_file(row.row_index)
    }
}
