import QtQuick

// Keeps the control with the keyboard focus in sight in a scrolling area. When the focus moves
// (by Tab, a click or assistive technology) to a control inside `content` that lies wholly or
// partly outside `view`, the view scrolls by the least that shows it whole, with `margin`
// around it where there is room; a control already wholly in view moves nothing. A control
// larger than the view is brought in by its top and left edges.
Item {
    id: reveal
    required property Flickable view
    required property Item content
    property real margin: 8
    readonly property Item focused: Window.activeFocusItem

    width: 0
    height: 0
    onFocusedChanged: show(focused)

    function inside(item) {
        for (let p = item; p; p = p.parent) {
            if (p === reveal.content) return true
        }
        return false
    }
    // Where the view should stand along one axis so that start .. start + length shows.
    function fit(at, size, total, start, length) {
        if (start >= at && start + length <= at + size) return at
        const next = start < at || length + 2 * reveal.margin > size ? start - reveal.margin
                                                                     : start + length + reveal.margin - size
        return Math.max(0, Math.min(Math.max(0, total - size), next))
    }
    function show(item) {
        if (!item || !inside(item)) return
        const r = item.mapToItem(reveal.view.contentItem, 0, 0, item.width, item.height)
        const v = reveal.view
        v.contentY = fit(v.contentY, v.height, v.contentHeight, r.y, r.height)
        v.contentX = fit(v.contentX, v.width, v.contentWidth, r.x, r.width)
    }
}
