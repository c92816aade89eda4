import QtQuick
import Ferlo

// Stands for a panel that is not built yet: a bordered panel that names itself and takes the
// clicks on it.
Rectangle {
    id: panel
    property string title
    color: Theme.window
    border.width: 1
    border.color: Theme.border
    radius: 4

    MouseArea {
        objectName: "panel_touch"
        anchors.fill: parent
    }
    Text {
        x: 16
        y: 16
        text: panel.title
        textFormat: Text.PlainText
        font.weight: Font.Bold
        color: Theme.foreground
    }
}
