import QtQuick
import QtQuick.Layouts
import Ferlo

// A confirmation over the whole window before a job goes on: a dimmed backdrop that takes
// every click and answers it as the first button does, and a centred panel, 62 % of the
// window wide and `panelHeight` high, that swallows the clicks missing its buttons. The panel
// holds the title, the path in question, the explanation, and at the bottom right the two
// buttons, the second one primary. Escape does nothing; only the buttons and the backdrop
// answer, and they only report: the window's handlers clear the flag that shows the popup.
Item {
    id: popup
    property string title
    property bool titleWraps: false
    property string path
    property string explanation
    property real panelHeight: 186
    property string dismissText
    property string dismissName
    property string confirmText
    property string confirmName
    property real confirmWidth: 96
    signal dismissed
    signal confirmed

    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: Theme.backdrop
    }
    MouseArea {
        objectName: "backdrop_touch"
        anchors.fill: parent
        onClicked: popup.dismissed()
    }
    Rectangle {
        id: panel
        objectName: "panel"
        x: (popup.width - 0.62 * popup.width) / 2
        y: (popup.height - popup.panelHeight) / 2
        width: 0.62 * popup.width
        height: popup.panelHeight
        color: Theme.window
        border.width: 1
        border.color: Theme.border
        radius: 4

        MouseArea {
            objectName: "panel_touch"
            anchors.fill: parent
        }
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 14
            spacing: 8

            Text {
                objectName: "confirm_title"
                Layout.fillWidth: true
                text: popup.title
                textFormat: Text.PlainText
                font.weight: Font.Bold
                color: Theme.foreground
                wrapMode: popup.titleWraps ? Text.WordWrap : Text.NoWrap
                elide: popup.titleWraps ? Text.ElideNone : Text.ElideRight
                Accessible.name: text
            }
            Text {
                objectName: "confirm_path"
                Layout.fillWidth: true
                text: popup.path
                textFormat: Text.PlainText
                color: Theme.foreground
                // A path without blanks that is wider than the row is broken anywhere.
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.name: text
            }
            Text {
                objectName: "confirm_explanation"
                Layout.fillWidth: true
                text: popup.explanation
                textFormat: Text.PlainText
                color: Theme.note
                font.italic: true
                wrapMode: Text.WordWrap
                Accessible.name: text
            }
            Item {
                Layout.fillHeight: true
                Layout.fillWidth: true
            }
            RowLayout {
                objectName: "button_row"
                Layout.fillWidth: true
                Layout.fillHeight: false
                spacing: 8
                Item {
                    Layout.fillWidth: true
                }
                FerloButton {
                    objectName: popup.dismissName
                    text: popup.dismissText
                    Layout.minimumWidth: 96
                    Layout.maximumWidth: 96
                    Layout.preferredWidth: 96
                    onClicked: popup.dismissed()
                }
                FerloButton {
                    objectName: popup.confirmName
                    text: popup.confirmText
                    highlighted: true
                    Layout.minimumWidth: popup.confirmWidth
                    Layout.maximumWidth: popup.confirmWidth
                    Layout.preferredWidth: popup.confirmWidth
                    onClicked: popup.confirmed()
                }
            }
        }
    }
    // While it is open the keyboard stays inside, and it goes back where it was afterwards.
    DialogFocus {}
}
