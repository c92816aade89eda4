import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ferlo

// The result of a stockpile measurement, over the whole window on whatever page is shown: a
// dimmed backdrop whose click closes it, and a centred panel 66 % of the window wide and 220 px
// high with the title, the result line (read-only, selectable and copyable) and "Close". The
// popup only reports: the window's handler clears the flag that shows it.
Item {
    id: popup
    required property MainWindowState ui

    Rectangle {
        objectName: "stockpile_backdrop"
        anchors.fill: parent
        color: Theme.backdrop
    }
    MouseArea {
        objectName: "stockpile_backdrop_touch"
        anchors.fill: parent
        onClicked: popup.ui.close_stockpile_volume()
    }
    Rectangle {
        id: panel
        objectName: "stockpile_panel"
        x: (popup.width - 0.66 * popup.width) * 0.5
        y: (popup.height - 220) * 0.5
        width: 0.66 * popup.width
        height: 220
        color: Theme.window
        border.width: 1
        border.color: Theme.border
        radius: 4

        // Clicks on the panel's background stop here and do not close the popup.
        MouseArea {
            objectName: "stockpile_panel_touch"
            anchors.fill: parent
        }
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 14
            spacing: 8

            Text {
                objectName: "stockpile_title"
                Layout.fillWidth: true
                Layout.fillHeight: false
                text: "Stockpile volume"
                textFormat: Text.PlainText
                font.weight: Font.Bold
                color: Theme.foreground
                Accessible.name: text
            }
            ScrollView {
                objectName: "stockpile_text_box"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 0
                Layout.preferredHeight: 0
                clip: true
                TextArea {
                    objectName: "stockpile_text"
                    text: popup.ui.stockpile_text
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WordWrap
                }
            }
            RowLayout {
                objectName: "stockpile_button_row"
                Layout.fillWidth: true
                Layout.fillHeight: false
                spacing: 8
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                }
                FerloButton {
                    objectName: "close_stockpile"
                    text: "Close"
                    highlighted: true
                    Layout.minimumWidth: 96
                    Layout.preferredWidth: 96
                    Layout.maximumWidth: 96
                    onClicked: popup.ui.close_stockpile_volume()
                }
            }
        }
    }
    // While it is open the keyboard stays inside, and it goes back where it was afterwards.
    DialogFocus {}
}
