import QtQuick
import QtQuick.Layouts

// The empty last cell of a row: it takes whatever room the cells before it leave.
Item {
    Layout.fillWidth: true
    Layout.minimumWidth: 0
    Layout.preferredWidth: 0
}
