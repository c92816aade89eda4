import QtQuick
import QtQuick.Layouts
import QtTest
import Ferlo

// The base of the scrolling pages: what it tells the window about the content below the view,
// and how it scrolls.
Item {
    id: root
    width: 400
    height: 300

    MainWindowState { id: windowState }

    // A page 100 px high whose content is `excess` px taller than the view.
    Component {
        id: pageComponent
        ScrollingPage {
            id: page
            property real excess: 0
            ui: windowState
            width: 300
            height: 100
            Item {
                objectName: "content"
                Layout.fillWidth: true
                // The page adds 12 px of padding above and below its column.
                implicitHeight: 100 + page.excess - 24
            }
        }
    }

    TestCase {
        name: "ScrollingPage"
        when: windowShown

        // The window's broken contracts fail the test here as they stop the program.
        function init() {
            failOnWarning(/Binding loop detected|TypeError|ReferenceError/)
        }

        function makePage(excess) {
            return createTemporaryObject(pageComponent, root, {excess: excess})
        }

        function test_more_below_at_two_and_three_pixels() {
            windowState.more_below = true
            let page = makePage(2)
            compare(page.contentHeight, 102)
            compare(windowState.more_below, false)
            page.destroy()
            // True at once, before anything is scrolled or resized.
            page = makePage(3)
            compare(windowState.more_below, true)
            page.contentY = 1
            compare(windowState.more_below, false)
            page.contentY = 0
            compare(windowState.more_below, true)
            page.contentY = 3
            compare(windowState.more_below, false)
        }

        function test_content_that_fits_fills_the_view() {
            windowState.more_below = true
            const page = makePage(-40)
            compare(page.contentHeight, 100)
            compare(windowState.more_below, false)
            // Growing the view past the content, or the content past the view, is noticed.
            page.excess = 50
            tryCompare(windowState, "more_below", true)
            page.height = 160
            tryCompare(windowState, "more_below", false)
        }

        function test_the_column_is_packed_at_the_top() {
            const page = makePage(-40)
            const content = findChild(page, "content")
            waitForRendering(page)
            compare(content.y, 0)
            compare(content.height, 36)
            compare(page.column.x, 12)
            compare(page.column.y, 12)
            compare(page.column.width, 276)
            compare(page.contentWidth, 300)
        }

        function test_the_wheel_scrolls_and_a_drag_does_not() {
            const page = makePage(200)
            waitForRendering(page)
            mouseDrag(page, 150, 80, 0, -60)
            compare(page.contentY, 0)
            mouseWheel(page, 150, 50, 0, -120)
            compare(page.contentY, 60)
            // Never past the end.
            for (let i = 0; i < 5; ++i) mouseWheel(page, 150, 50, 0, -120)
            compare(page.contentY, 200)
            compare(windowState.more_below, false)
            mouseWheel(page, 150, 50, 0, 120)
            compare(page.contentY, 140)
            compare(windowState.more_below, true)
            const bar = findChild(page, "page_scroll_bar")
            verify(bar.visible)
            compare(bar.policy, 2)  // always shown
        }
    }
}
