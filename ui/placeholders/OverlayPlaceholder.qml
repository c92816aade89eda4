import QtQuick
import QtQuick.Layouts
import Ferlo

// Stands for a dialog or pop-up that is not built yet: it dims the window, takes every click
// that reaches it and names itself in a centred panel. Fields the window relies on go in the
// panel's column.
Item {
    id: overlay
    property string title
    default property alias fields: column.data
    // How many clicks reached the backdrop.
    property int taken_clicks: 0

    Rectangle {
        anchors.fill: parent
        color: Theme.backdrop
    }
    MouseArea {
        objectName: "backdrop"
        anchors.fill: parent
        onClicked: overlay.taken_clicks++
    }
    PanelPlaceholder {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        height: Math.max(120, column.implicitHeight + 64)
        title: overlay.title
        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.topMargin: 48
            anchors.margins: 16
        }
    }
}
