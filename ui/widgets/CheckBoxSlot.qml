import QtQuick
import QtQuick.Layouts

// The 340 px cell that holds the first check box of a check-box row at the box's own width,
// so every second box of the page starts at the same place whatever the first one says.
Item {
    default property alias box: holder.data

    Layout.minimumWidth: 340
    Layout.preferredWidth: 340
    Layout.maximumWidth: 340
    Layout.fillHeight: true
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        anchors.fill: parent
    }
}
