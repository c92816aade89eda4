import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ferlo

// The "3D speed test" dialog: the last speed test's report over the dimmed window, read-only so
// that it can be selected and copied. A click on the backdrop or "Close" closes it; a new report
// that arrives while it is open replaces the text in place. It keeps nothing of its own.
Item {
    id: dialog
    required property MainWindowState ui

    Rectangle {
        objectName: "speed_test_backdrop"
        anchors.fill: parent
        color: Theme.backdrop

        MouseArea {
            objectName: "speed_test_backdrop_touch"
            anchors.fill: parent
            onClicked: dialog.ui.close_speed_test()
        }
        Rectangle {
            id: panel
            objectName: "speed_test_panel"
            width: 0.66 * dialog.width
            height: 290
            x: (dialog.width - 0.66 * dialog.width) / 2
            y: (dialog.height - 290) / 2
            color: Theme.window
            border.width: 1
            border.color: Theme.border
            radius: 4

            // Clicks on the panel stop here: they neither close the dialog nor reach beneath.
            MouseArea {
                objectName: "speed_test_panel_touch"
                anchors.fill: parent
            }
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 14
                spacing: 8

                Text {
                    objectName: "speed_test_title"
                    Layout.fillWidth: true
                    text: "3D speed test"
                    textFormat: Text.PlainText
                    font.weight: Font.Bold
                    color: Theme.foreground
                    Accessible.name: text
                }
                Text {
                    objectName: "speed_test_hint"
                    Layout.fillWidth: true
                    text: "Select the text and press Ctrl+C to copy it. The conditions matter: the same cloud at a different window size, point budget or point size gives a different number."
                    textFormat: Text.PlainText
                    font.italic: true
                    color: Theme.note
                    wrapMode: Text.WordWrap
                    Accessible.name: text
                }
                ScrollView {
                    objectName: "speed_test_report_box"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 0
                    Layout.preferredHeight: 0
                    clip: true
                    TextArea {
                        objectName: "speed_test_report"
                        text: dialog.ui.speed_test_text
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                    }
                }
                RowLayout {
                    objectName: "speed_test_button_row"
                    Layout.fillWidth: true
                    Layout.fillHeight: false
                    spacing: 8
                    Item {
                        Layout.fillWidth: true
                    }
                    FerloButton {
                        objectName: "speed_test_close"
                        text: "Close"
                        highlighted: true
                        Layout.minimumWidth: 96
                        Layout.maximumWidth: 96
                        Layout.preferredWidth: 96
                        onClicked: dialog.ui.close_speed_test()
                    }
                }
            }
        }
    }
    // While it is open the keyboard stays inside, and it goes back where it was afterwards.
    DialogFocus {}
}
