import QtQuick
import Ferlo

// The Classify page's expander: a caption in the accent colour that reads like a link, and a
// touch area over the whole 26 px row; a click anywhere on the row inverts `expanded`. It has
// no frame, chevron or icon.
Item {
    id: toggle
    property bool expanded: false
    property string expanded_text: "Hide"
    property string collapsed_text: ""

    implicitHeight: 26

    Text {
        objectName: "classify_explanation_caption"
        y: (toggle.height - height) / 2
        width: Math.ceil(implicitWidth)
        height: Math.ceil(implicitHeight)
        text: toggle.expanded ? toggle.expanded_text : toggle.collapsed_text
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: Theme.accent
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    MouseArea {
        objectName: "classify_explanation_touch"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: toggle.expanded = !toggle.expanded
    }
}
