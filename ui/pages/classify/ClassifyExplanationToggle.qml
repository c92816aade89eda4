import QtQuick
import Ferlo

// The Classify page's expander: a caption in the accent colour that reads like a link, and a
// touch area over the whole 26 px row; a click anywhere on the row inverts `expanded`. It has
// no frame, chevron or icon.
//
// It is a toggle as the page's check boxes are: Tab reaches it, a frame round the caption shows
// that it has the keyboard focus, and Space inverts `expanded`. Assistive technology sees a
// check box named by the caption, ticked while the explanation is shown, whose press and
// toggle actions invert it; the caption itself is not read a second time.
Item {
    id: toggle
    property bool expanded: false
    property string expanded_text: "Hide"
    property string collapsed_text: ""

    implicitHeight: 26
    activeFocusOnTab: true

    function flip() {
        toggle.expanded = !toggle.expanded
    }

    // Inverts on the release, as a check box does; a held key does not repeat it.
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Space && event.modifiers === Qt.NoModifier) event.accepted = true
    }
    Keys.onReleased: event => {
        if (event.key !== Qt.Key_Space || event.modifiers !== Qt.NoModifier) return
        event.accepted = true
        if (!event.isAutoRepeat) toggle.flip()
    }

    Accessible.role: Accessible.CheckBox
    Accessible.name: caption.text
    Accessible.checkable: true
    Accessible.checked: toggle.expanded
    Accessible.onPressAction: toggle.flip()
    Accessible.onToggleAction: toggle.flip()

    Rectangle {
        objectName: "classify_explanation_focus"
        x: caption.x - 4
        y: caption.y - 2
        width: caption.width + 8
        height: caption.height + 4
        visible: toggle.activeFocus
        color: "transparent"
        border.width: 1
        border.color: Theme.accent
        radius: 2
    }
    Text {
        id: caption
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
        Accessible.ignored: true
    }
    MouseArea {
        objectName: "classify_explanation_touch"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: toggle.flip()
    }
}
