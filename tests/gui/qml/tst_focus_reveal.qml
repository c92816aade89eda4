import QtQuick
import QtTest
import Ferlo

// The focus scroll of the scrolling pages and dialogs, on its own: a view 100 px high over a
// content 400 px high, and controls placed where each case needs them. Tab or Shift+Tab moves
// the focus from one control to the next, as a user does.
Item {
    id: root
    width: 300
    height: 300

    Component {
        id: areaComponent
        Flickable {
            id: view
            property var boxes: []
            width: 200
            height: 100
            contentWidth: 200
            contentHeight: 400
            interactive: false
            Item {
                id: content
                width: 200
                height: 400
                Repeater {
                    model: view.boxes
                    delegate: Rectangle {
                        required property var modelData
                        required property int index
                        objectName: "box" + index
                        x: 10
                        y: modelData[0]
                        width: 50
                        height: modelData[1]
                        activeFocusOnTab: true
                    }
                }
            }
            FocusReveal {
                view: view
                content: content
            }
        }
    }

    TestCase {
        name: "FocusReveal"
        when: windowShown

        function init() {
            failOnWarning(/Binding loop detected|TypeError|ReferenceError/)
        }

        // Each case: where the view stands, the controls (top, height), the control that has the
        // focus first, the key, and where the view must stand once the next control has it.
        function test_the_view_moves_by_the_least_that_shows_the_control_data() {
            return [
                // Below the view: its bottom edge comes 8 px above the view's bottom.
                {tag: "below, Tab", at: 0, boxes: [[10, 20], [120, 30]], from: 0, back: false,
                 want: 120 + 30 + 8 - 100},
                // Above the view: its top edge comes 8 px below the view's top.
                {tag: "above, Shift+Tab", at: 200, boxes: [[100, 30], [220, 20]], from: 1,
                 back: true, want: 100 - 8},
                // Partly below, partly in view: still the bottom edge.
                {tag: "partly below", at: 0, boxes: [[10, 20], [90, 30]], from: 0, back: false,
                 want: 90 + 30 + 8 - 100},
                // Partly above: still the top edge.
                {tag: "partly above", at: 100, boxes: [[90, 30], [150, 20]], from: 1, back: true,
                 want: 90 - 8},
                // Wholly in view: nothing moves.
                {tag: "in view", at: 40, boxes: [[50, 20], [110, 20]], from: 0, back: false,
                 want: 40},
                // Near the content's end the view stops at the end: no empty space below it.
                {tag: "last, margin past the end", at: 0, boxes: [[10, 20], [350, 46]], from: 0,
                 back: false, want: 300},
                {tag: "taller than the view, at the end", at: 0, boxes: [[10, 20], [310, 88]],
                 from: 0, back: false, want: 300},
                // Near the start it stops at the start.
                {tag: "first, margin before the start", at: 100, boxes: [[4, 20], [150, 20]],
                 from: 1, back: true, want: 0},
                // A control larger than the view shows from its top edge.
                {tag: "taller than the view, below", at: 0, boxes: [[10, 20], [150, 90]], from: 0,
                 back: false, want: 150 - 8}
            ]
        }
        function test_the_view_moves_by_the_least_that_shows_the_control(data) {
            const view = createTemporaryObject(areaComponent, root, {boxes: data.boxes})
            verify(view)
            waitForRendering(view)
            view.contentY = data.at
            const from = findChild(view, "box" + data.from)
            from.forceActiveFocus()
            compare(view.contentY, data.at, "the first control was in view")
            if (data.back) keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            else keyClick(Qt.Key_Tab)
            const to = findChild(view, "box" + (data.back ? data.from - 1 : data.from + 1))
            verify(to.activeFocus, "the key moved the focus")
            compare(view.contentY, data.want)
            // Wholly in view, whatever it took.
            const top = to.y - view.contentY
            const fits = to.height <= view.height
            verify(top >= 0, "top at " + top)
            if (fits) verify(top + to.height <= view.height, "bottom at " + (top + to.height))
        }
    }
}
