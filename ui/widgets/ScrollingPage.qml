import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ferlo

// The base of the four pages that scroll (Merge, Thin Points, Classify, Index (COPC)). The
// wheel and the always-shown scroll bar move the content; a pointer drag does not pan it. The
// content is a column 12 px inside the page, 8 px between its cells, packed at the top; the
// scrolled area is as tall as the larger of the view and the column's preferred height, so
// wrapped notes keep the height their text needs and scroll into view instead of being
// squeezed. The page keeps `more_below` true while more than 2 px of it lie below the view,
// from the moment it is first laid out. A control that takes the keyboard focus out of sight
// is scrolled into view.
Flickable {
    id: page
    required property MainWindowState ui
    default property alias content: column.data
    property alias column: column
    property alias spacing: column.spacing
    readonly property int padding: 12

    // The page scrolls only up and down: it is as wide as its widest row needs.
    Layout.minimumWidth: Math.ceil(column.Layout.minimumWidth) + 2 * padding
    clip: true
    interactive: false
    boundsBehavior: Flickable.StopAtBounds
    contentWidth: width
    contentHeight: Math.max(height, column.implicitHeight + 2 * padding)

    ScrollBar.vertical: ScrollBar {
        objectName: "page_scroll_bar"
        policy: ScrollBar.AlwaysOn
    }

    WheelHandler {
        // One notch of a mouse wheel moves three 20 px lines; a touchpad moves by its pixels.
        onWheel: function (event) {
            const step = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * 60
            const bottom = Math.max(0, page.contentHeight - page.height)
            page.contentY = Math.max(0, Math.min(bottom, page.contentY - step))
        }
    }

    ColumnLayout {
        id: column
        x: page.padding
        y: page.padding
        width: page.width - 2 * page.padding
        spacing: 8
    }
    // Tab, a click or assistive technology that focuses a control out of sight scrolls to it.
    FocusReveal {
        view: page
        content: column
    }

    function updateMoreBelow() {
        if (!page.ui) return
        const below = (page.contentHeight - 2) > (page.height + page.contentY)
        page.ui.more_below = below
    }
    onHeightChanged: updateMoreBelow()
    onContentHeightChanged: updateMoreBelow()
    onContentYChanged: updateMoreBelow()
    // A new page replaces whatever the previous one left, even when its lengths never change.
    // A page that has no height yet is answered by its first layout instead, so the hint does
    // not flash up for a page that has not been given its room.
    Component.onCompleted: if (height > 0) updateMoreBelow()
}
