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
    // As tall as its box wants to be; the row then gives the box the row's height.
    implicitHeight: holder.children.length > 0 ? holder.children[0].implicitHeight : 0

    Item {
        id: holder
        anchors.fill: parent
    }
}
