import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ferlo

// A dialog over the whole window: a dimmed backdrop whose click is `dismissed`, and centred on
// it a card `widthShare` of the window wide and `heightShare` high, with 14 px padding. The
// card holds a column of cells (the host's children, 8 px apart) and, at its foot, a row of
// buttons (`buttons`); whatever height the cells leave lies between them and the buttons.
// Clicks on the card's empty parts stop at the card.
//
// A small window would leave the cells taller or wider than the card, with the buttons or a
// field out of reach. The card then grows to what the cells need, up to the window's size less
// 24 px, and beyond that the cells scroll (wheel or scroll bars) above the buttons, which stay
// at the card's foot, and a control that takes the keyboard focus out of sight is scrolled
// into view. Where the card is large enough nothing of this shows.
//
// The parts are named from `name`: "{name}_backdrop", "{name}_backdrop_touch", "{name}_card",
// "{name}_card_touch", "{name}_body" (the scrolling view, with `scrolls` and
// `scrollsSideways`), "{name}_column" and "{name}_button_row".
Item {
    id: overlay
    property string name
    property real widthShare: 0.88
    property real heightShare: 0.74
    default property alias content: column.data
    property alias buttons: buttonRow.data
    readonly property alias card: card
    signal dismissed

    Rectangle {
        objectName: overlay.name + "_backdrop"
        anchors.fill: parent
        color: Theme.backdrop
    }
    MouseArea {
        objectName: overlay.name + "_backdrop_touch"
        anchors.fill: parent
        onClicked: overlay.dismissed()
    }
    Rectangle {
        id: card
        objectName: overlay.name + "_card"
        readonly property real padding: 14
        readonly property real framedWidth: overlay.widthShare * overlay.width
        readonly property real framedHeight: overlay.heightShare * overlay.height
        // What the cells need at the least, with the padding and the button row; the cells
        // end with one more gap, where a filler of no height would stand.
        readonly property real neededWidth: Math.ceil(Math.max(column.Layout.minimumWidth, buttonRow.Layout.minimumWidth)) + 2 * padding
        readonly property real neededHeight: body.neededContent + 8 + buttonRow.implicitHeight + 2 * padding

        width: framedWidth >= neededWidth ? framedWidth : Math.max(framedWidth, Math.min(neededWidth, overlay.width - 24))
        height: framedHeight >= neededHeight ? framedHeight : Math.max(framedHeight, Math.min(neededHeight, overlay.height - 24))
        x: (overlay.width - width) / 2
        y: (overlay.height - height) / 2
        color: Theme.window
        border.width: 1
        border.color: Theme.border
        radius: 4

        MouseArea {
            objectName: overlay.name + "_card_touch"
            anchors.fill: parent
        }
        Flickable {
            id: body
            objectName: overlay.name + "_body"
            readonly property real neededContent: Math.ceil(column.implicitHeight) + 8
            readonly property bool scrolls: contentHeight > height
            readonly property bool scrollsSideways: contentWidth > width
            // Inside the card's border, so the scroll bars lie in its padding and scrolled
            // cells never cover the border.
            x: 1
            y: card.padding
            width: card.width - 2
            height: Math.max(0, buttonRow.y - 8 - y)
            contentWidth: Math.max(width, card.neededWidth - 2)
            contentHeight: Math.max(height, neededContent)
            clip: scrolls || scrollsSideways
            interactive: false
            boundsBehavior: Flickable.StopAtBounds

            ScrollBar.vertical: ScrollBar {
                objectName: overlay.name + "_scroll_bar"
                policy: body.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            ScrollBar.horizontal: ScrollBar {
                objectName: overlay.name + "_sideways_scroll_bar"
                policy: body.scrollsSideways ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            // One notch of a mouse wheel moves three 20 px lines; a touchpad moves by its pixels.
            WheelHandler {
                enabled: body.scrolls || body.scrollsSideways
                onWheel: function (event) {
                    const dy = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * 60
                    const dx = event.pixelDelta.x !== 0 ? event.pixelDelta.x : event.angleDelta.x / 120 * 60
                    const bottom = Math.max(0, body.contentHeight - body.height)
                    const right = Math.max(0, body.contentWidth - body.width)
                    body.contentY = Math.max(0, Math.min(bottom, body.contentY - dy))
                    body.contentX = Math.max(0, Math.min(right, body.contentX - dx))
                }
            }

            // The cells at their natural heights, from the top.
            ColumnLayout {
                id: column
                objectName: overlay.name + "_column"
                x: card.padding - body.x
                width: body.contentWidth - 2 * (card.padding - body.x)
                height: implicitHeight
                spacing: 8
            }
            // A cell's control that takes the keyboard focus out of sight is scrolled into view.
            FocusReveal {
                view: body
                content: column
            }
        }
        RowLayout {
            id: buttonRow
            objectName: overlay.name + "_button_row"
            x: card.padding
            y: card.height - card.padding - height
            width: card.width - 2 * card.padding
            height: implicitHeight
            spacing: 8
        }
    }
    // While it is open the keyboard stays inside, and it goes back where it was afterwards.
    DialogFocus {}
}
