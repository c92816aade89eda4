import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The program's drop-down list. It shows the window property the host binds to `choice` and
// reports a user's pick through `activated` only, never through a change of the index that
// code made. A replaced model makes Qt reset the index; the choice is asserted again.
ComboBox {
    id: combo
    property int choice

    currentIndex: choice
    implicitHeight: 32
    Layout.minimumWidth: 160
    Layout.preferredWidth: 160
    Layout.fillWidth: true

    onModelChanged: currentIndex = Qt.binding(function () { return combo.choice })
    // Assistive technology reads the current entry, and opens the list as a click does.
    Accessible.name: displayText
    Accessible.onPressAction: popup.open()
    // The read-only line the style shows the entry in is the box's own part, not a field.
    Component.onCompleted: contentItem.Accessible.ignored = true
}
