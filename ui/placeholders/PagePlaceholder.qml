import QtQuick
import QtQuick.Layouts
import Ferlo

// Stands for a page that is not built yet: an item of a fixed size that names the page.
Item {
    id: placeholder
    property string title
    implicitWidth: 400
    implicitHeight: 160
    Layout.minimumHeight: implicitHeight
    Layout.fillWidth: true

    Text {
        anchors.centerIn: parent
        text: placeholder.title
        textFormat: Text.PlainText
        color: Theme.foreground
        opacity: 0.5
    }
}
