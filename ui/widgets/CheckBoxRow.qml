import QtQuick
import QtQuick.Layouts

// A row of check boxes: an empty 128 px cell under the label column, then the host's cells;
// the host ends the row with a RowFiller, which takes the room left after the last cell.
RowLayout {
    Layout.fillWidth: true
    Layout.fillHeight: false
    spacing: 8

    Item {
        Layout.minimumWidth: 128
        Layout.preferredWidth: 128
        Layout.maximumWidth: 128
    }
}
