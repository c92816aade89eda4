import QtQuick
import QtQuick.Layouts
import Ferlo

// One row of the Display classes panel: a check square that tells whether the class is drawn,
// its name and its colour. A click anywhere on the row asks for the opposite. The row shows
// what the window's class list holds and keeps nothing itself; it reacts to no hover or press.
Item {
    id: row
    required property MainWindowState ui
    // The list element's position (the class, or 19 for "19 and above") and its fields.
    property int classRow
    property string className
    property color classColour
    property bool classShown

    // 24 px, or taller where the platform's font needs it.
    implicitHeight: Math.max(24, Math.ceil(name.implicitHeight) + 8)
    implicitWidth: Math.ceil(name.implicitWidth) + 54
    height: implicitHeight

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        spacing: 8

        Rectangle {
            objectName: "class_check"
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            Layout.alignment: Qt.AlignVCenter
            radius: 3
            border.width: 1
            border.color: Theme.boxBorder
            color: row.classShown ? "#4db2ff" : "transparent"
            Text {
                objectName: "class_check_mark"
                x: (16 - Math.ceil(implicitWidth)) / 2
                y: (16 - Math.ceil(implicitHeight)) / 2
                text: row.classShown ? "\u2713" : ""
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.Bold
                color: "#000000"
                Accessible.name: text
            }
        }
        Text {
            id: name
            objectName: "class_name"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: Math.ceil(implicitWidth)
            text: row.className
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
            color: Theme.foreground
            Accessible.name: text
        }
        Rectangle {
            objectName: "class_swatch"
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            Layout.alignment: Qt.AlignVCenter
            radius: 2
            color: row.classColour
        }
    }
    MouseArea {
        objectName: "class_touch"
        anchors.fill: parent
        onClicked: row.ui.view_tab_on_class_toggle(row.classRow, !row.classShown)
    }
}
