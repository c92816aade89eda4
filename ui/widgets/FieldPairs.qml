import QtQuick
import QtQuick.Layouts

// Caption and field pairs on one line, or, where the line would be wider than `room`, one pair
// per line with the captions right-aligned in the first column. The children are the pairs in
// order (caption, field, caption, field, ...) and last a filler that takes the rest of the
// width; cells are 8 px apart either way.
GridLayout {
    id: pairs
    property real room: 0
    // The one line's width: every cell at its preferred width, with the gaps.
    readonly property real lineWidth: {
        let sum = 0
        for (let i = 0; i < children.length; ++i) sum += children[i].Layout.preferredWidth
        return sum + columnSpacing * Math.max(0, children.length - 1)
    }
    readonly property bool oneLine: lineWidth <= room

    columnSpacing: 8
    rowSpacing: 8

    function place() {
        const cells = pairs.children
        const filler = cells.length - 1
        for (let i = 0; i < cells.length; ++i) {
            const caption = i % 2 === 0 && i !== filler
            cells[i].Layout.row = pairs.oneLine || i === filler ? 0 : Math.floor(i / 2)
            cells[i].Layout.column = pairs.oneLine ? i : (i === filler ? 2 : i % 2)
            if (caption) cells[i].Layout.alignment = Qt.AlignRight
        }
    }
    onOneLineChanged: place()
    Component.onCompleted: place()
}
