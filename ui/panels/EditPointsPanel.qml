import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ferlo

// The "Edit points" panel over the 3D View page: the fence tool, the edit buttons, the class
// for "Set class", the selection and edit counts and "Save edited copy...". Each button invokes
// `view_tab_on_edit_action` with its code; the viewer answers on its next frame through the
// window properties the texts show. No button depends on what can be done: the viewer says
// when something cannot. The window places the panel.
Rectangle {
    id: panel
    required property MainWindowState ui

    // A button of a row of three: never narrower than its whole label, the row's spare width
    // shared among the three.
    component RowButton: FerloButton {
        Layout.fillWidth: true
        Layout.minimumWidth: Math.ceil(implicitContentWidth + leftPadding + rightPadding)
        Layout.preferredWidth: Layout.minimumWidth
    }

    // What the content needs at the platform's font: its rows of buttons whole across, and
    // every cell at its own height down, inside the 10 px margins.
    readonly property int neededWidth: Math.ceil(content.Layout.minimumWidth) + 20
    readonly property int neededHeight: Math.ceil(content.implicitHeight) + 20

    color: Theme.window
    border.width: 1
    border.color: Theme.border
    radius: 4

    // Presses on the panel's background stop here instead of reaching the picture beneath.
    MouseArea {
        objectName: "edit_points_touch"
        anchors.fill: parent
    }
    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: false
            spacing: 6
            Text {
                objectName: "edit_points_title"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: "Edit points"
                textFormat: Text.PlainText
                font.weight: Font.Bold
                color: Theme.foreground
                Accessible.name: text
            }
            FerloButton {
                objectName: "edit_points_close"
                Layout.minimumWidth: 32
                Layout.maximumWidth: 32
                Layout.preferredWidth: 32
                text: "x"
                onClicked: panel.ui.edit_points_shown = false
            }
        }
        FerloButton {
            objectName: "edit_fence"
            Layout.fillWidth: true
            text: panel.ui.fence_tool_on ? "Fence tool: ON (click to stop)" : "Fence tool"
            highlighted: panel.ui.fence_tool_on
            onClicked: panel.ui.view_tab_on_edit_action(0)
        }
        Text {
            objectName: "edit_points_help"
            Layout.fillWidth: true
            text: "Click the outline in the view; click near the start or press Enter to select. Shift adds, Ctrl removes. Only classes showing can be chosen, within the clip."
            textFormat: Text.PlainText
            font.pixelSize: 11
            wrapMode: Text.WordWrap
            color: Theme.foreground
            Accessible.name: text
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: false
            spacing: 6
            RowButton {
                objectName: "edit_delete"
                text: "Delete"
                onClicked: panel.ui.view_tab_on_edit_action(1)
            }
            RowButton {
                objectName: "edit_restore"
                text: "Restore"
                onClicked: panel.ui.view_tab_on_edit_action(2)
            }
            RowButton {
                objectName: "edit_select_none"
                text: "Select none"
                onClicked: panel.ui.view_tab_on_edit_action(5)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: false
            spacing: 6
            FerloComboBox {
                objectName: "edit_class_list"
                Layout.minimumWidth: 0
                model: ["0 Never classified", "1 Unclassified", "2 Ground", "3 Low vegetation",
                    "4 Medium vegetation", "5 High vegetation", "6 Building",
                    "7 Low point (noise)", "8 Reserved / key point", "9 Water", "10 Rail",
                    "11 Road surface", "12 Reserved", "13 Wire - guard", "14 Wire - conductor",
                    "15 Transmission tower", "16 Wire connector", "17 Bridge deck",
                    "18 High noise"]
                choice: panel.ui.edit_class
                // Choosing only keeps the class; "Set class" applies it.
                onActivated: index => panel.ui.edit_class = index
            }
            FerloButton {
                objectName: "edit_set_class"
                text: "Set class"
                onClicked: panel.ui.view_tab_on_edit_action(7)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: false
            spacing: 6
            RowButton {
                objectName: "edit_undo"
                text: "Undo"
                onClicked: panel.ui.view_tab_on_edit_action(3)
            }
            RowButton {
                objectName: "edit_redo"
                text: "Redo"
                onClicked: panel.ui.view_tab_on_edit_action(4)
            }
            RowButton {
                objectName: "edit_deleted_toggle"
                text: panel.ui.deleted_shown ? "Deleted: shown" : "Deleted: hidden"
                onClicked: panel.ui.view_tab_on_edit_action(6)
            }
        }
        Text {
            objectName: "edit_status_text"
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: panel.ui.edit_status
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            verticalAlignment: Text.AlignTop
            color: Theme.foreground
            Accessible.name: text
        }
        FerloButton {
            objectName: "edit_save_copy"
            Layout.fillWidth: true
            text: "Save edited copy..."
            onClicked: panel.ui.view_tab_on_edit_action(8)
        }
    }
}
