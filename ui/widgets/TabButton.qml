import QtQuick
import Ferlo

// One tab of the strip: an 18 px icon and the tab's title on a rounded rectangle. The shown
// page's tab has a border, an accent-coloured icon and a bold title; another tab under the
// pointer gets a faint fill. Assistive technology sees the title and the icon only.
Rectangle {
    id: button
    required property MainWindowState ui
    required property int tab

    readonly property string title: ui.tab_model.title_at(tab)
    readonly property bool selected: ui.current_tab === tab
    readonly property bool hovered: touch.containsMouse
    // The title at its own weight, rounded up to whole pixels; the button adds 10 + 18 + 8 to
    // its left and 10 to its right.
    readonly property int titleWidth: Math.ceil(titleText.implicitWidth)
    readonly property int minimumWidth: 46 + Math.min(titleWidth, Math.ceil(ellipsis.advanceWidth))
    readonly property int preferredWidth: 46 + titleWidth

    signal clicked

    implicitWidth: preferredWidth
    implicitHeight: 38
    radius: 6
    color: selected ? Theme.control : hovered ? Theme.controlHalf : "transparent"
    border.width: selected ? 1 : 0
    border.color: Theme.border

    // The icon is black line art, drawn in the tint's colour at the tint's opacity.
    readonly property color tint: selected ? Theme.accent : Theme.idleIcon

    // Content wider than the button shrinks the title; a wider button centres the content.
    readonly property real contentLeft: 10 + Math.max(0, (width - 20 - (26 + titleWidth)) / 2)

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
    Image {
        objectName: "tab_icon"
        x: button.contentLeft
        y: 10
        width: 18
        height: 18
        sourceSize.width: 18
        sourceSize.height: 18
        source: "image://ferlo/tab/" + button.tab + "/" + Qt.rgba(button.tint.r, button.tint.g, button.tint.b, 1).toString().slice(1)
        opacity: button.tint.a
        Accessible.role: Accessible.Graphic
    }
    Text {
        id: titleText
        objectName: "tab_title"
        x: button.contentLeft + 26
        width: Math.max(0, Math.min(button.titleWidth, button.width - 10 - x))
        height: 38
        text: button.title
        textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        font.bold: button.selected
        color: button.selected ? Theme.foreground : Theme.idleTitle
        Accessible.name: text
    }
    TextMetrics {
        id: ellipsis
        font: titleText.font
        text: "\u2026"
    }
}
