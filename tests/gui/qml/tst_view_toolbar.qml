import QtQuick
import QtTest
import Ferlo
import FerloTest

// The 3D View page's toolbar as the page places it: 12 px in, the window's width less 48 wide.
Item {
    id: root
    width: 1100
    height: 200

    MainWindowState { id: windowState }

    ViewTabToolbar {
        id: toolbar
        x: 12
        width: root.width - 48
        height: implicitHeight
        ui: windowState
    }

    TextMetrics { id: wordMetrics; font: toolbar.children[0].font }

    SignalSpy { id: opens; target: windowState; signalName: "view_tab_on_open" }
    SignalSpy { id: slots; target: windowState; signalName: "view_tab_on_view_slot" }
    SignalSpy { id: speedTests; target: windowState; signalName: "view_tab_on_speed_test" }

    TestCase {
        name: "ViewTabToolbar"
        when: windowShown

        function init() {
            failOnWarning(/Binding loop detected|TypeError|ReferenceError/)
            windowState.view_status = ""
            StateRows.set_view_slots(windowState, [false, false, false, false, false])
            opens.clear()
            slots.clear()
            speedTests.clear()
        }

        function part(name) { return findChild(toolbar, name) }
        // Where an item starts and ends in the toolbar.
        function span(name) {
            const item = part(name)
            const x = item.mapToItem(toolbar, 0, 0).x
            return [x, x + item.width]
        }

        function test_cells_at_two_widths_data() {
            return [
                {tag: "1100, empty", width: 1100, status: ""},
                {tag: "1400, empty", width: 1400, status: ""},
                {tag: "1100, long", width: 1100, status: "3D view: ".repeat(40)}
            ]
        }
        function test_cells_at_two_widths(data) {
            root.width = data.width
            windowState.view_status = data.status
            waitForItemPolished(toolbar)
            const w = data.width - 48
            const k = Math.ceil(part("keep_view_label").implicitWidth)
            const g = Math.ceil(part("go_to_view_label").implicitWidth)
            const s = w - 856 - k - g
            compare(span("view_status_text"), [6, 6 + s])
            compare(span("keep_view_label"), [14 + s, 14 + s + k])
            for (let n = 0; n < 5; ++n) {
                compare(span("keep_view_" + (n + 1)), [22 + s + k + 42 * n, 56 + s + k + 42 * n])
                compare(span("go_to_view_" + (n + 1)),
                        [240 + s + k + g + 42 * n, 274 + s + k + g + 42 * n])
                compare(part("go_to_view_" + (n + 1)).height, 32)
            }
            compare(span("view_edit"), [450 + s + k + g, 530 + s + k + g])
            compare(span("view_classes"), [538 + s + k + g, 634 + s + k + g])
            compare(span("view_speed_test"), [642 + s + k + g, 752 + s + k + g])
            compare(span("view_open"), [760 + s + k + g, w])
            // A status longer than three lines of its cell is not shown there (the page shows
            // it above the toolbar), and the cells keep their places.
            if (data.status !== "") {
                verify(!toolbar.statusInCell)
                compare(part("view_status_text").text, "")
                compare(part("view_status_text").Accessible.name, data.status)
            }
            root.width = 1100
        }

        // A refusal at the 1280 px window needs more than three lines of its cell: the cell
        // leaves it to the page's line above the toolbar, still tells it to assistive
        // technology, and the other cells keep their places. A status that fits is shown as it
        // is, in its cell.
        function test_a_refusal_leaves_the_cell_for_the_line_above() {
            root.width = 1280
            const path = "/home/surveyor/projects/site-2024/raw/deliveries/block-7/simple.laz"
            const reason = " has no COPC info record at offset 375; it is an ordinary LAS or LAZ "
                         + "file. Make a COPC file in the Index (COPC) tab first."
            windowState.view_status = path + reason
            waitForItemPolished(toolbar)
            const status = part("view_status_text")
            const w = 1280 - 48
            const k = Math.ceil(part("keep_view_label").implicitWidth)
            const g = Math.ceil(part("go_to_view_label").implicitWidth)
            const s = w - 856 - k - g
            compare(span("view_status_text"), [6, 6 + s])
            compare(span("view_open"), [760 + s + k + g, w])
            verify(!toolbar.statusInCell)
            compare(status.text, "")
            compare(status.Accessible.name, path + reason)
            windowState.view_status = "1,065 points, 65 nodes, root spacing 2.00 m"
            waitForItemPolished(toolbar)
            verify(toolbar.statusInCell)
            compare(status.text, windowState.view_status)
            verify(status.lineCount <= 3)
            verify(!status.truncated)
            verify(status.contentWidth <= status.width + 0.5)
            compare(span("view_open"), [760 + s + k + g, w])
            root.width = 1100
        }

        // The cell holds a status on one line with every word whole: at a cell one word wide,
        // one word stays in it and a second, which would wrap alone onto a line of its own,
        // sends the status to the line above; so does a single word wider than the cell. At a
        // cell two words wide both stay.
        function test_one_line_at_most_every_word_whole() {
            const word = "Wwwwwwwwww"
            wordMetrics.text = word
            const k = Math.ceil(part("keep_view_label").implicitWidth)
            const g = Math.ceil(part("go_to_view_label").implicitWidth)
            // A cell one word and a little wide: never two words to a line.
            root.width = Math.ceil(wordMetrics.advanceWidth) + 4 + 856 + k + g + 48
            const status = part("view_status_text")
            for (const [words, inCell] of [[1, true], [2, false], [3, false]]) {
                windowState.view_status = Array(words).fill(word).join(" ")
                waitForItemPolished(toolbar)
                compare(toolbar.statusInCell, inCell, words + " words")
                compare(status.text, inCell ? windowState.view_status : "", words + " words")
                if (inCell) compare(status.lineCount, 1)
            }
            windowState.view_status = word + word
            waitForItemPolished(toolbar)
            verify(!toolbar.statusInCell)
            wordMetrics.text = word + " " + word
            root.width = Math.ceil(wordMetrics.advanceWidth) + 4 + 856 + k + g + 48
            waitForItemPolished(toolbar)
            verify(toolbar.statusInCell)
            compare(status.lineCount, 1)
            root.width = 1100
        }

        function test_open_passes_the_path_as_typed() {
            windowState.view_file = " a.copc.laz "
            waitForItemPolished(toolbar)
            mouseClick(part("view_open"))
            compare(opens.count, 1)
            compare(opens.signalArguments[0][0], " a.copc.laz ")
            mouseClick(part("view_speed_test"))
            compare(speedTests.count, 1)
        }

        function test_edit_and_classes_flip_their_flags() {
            waitForItemPolished(toolbar)
            for (const [name, flag] of [["view_edit", "edit_points_shown"],
                                        ["view_classes", "display_classes_shown"]]) {
                compare(windowState[flag], false)
                mouseClick(part(name))
                compare(windowState[flag], true)
                verify(!part(name).checked)
                mouseClick(part(name))
                compare(windowState[flag], false)
            }
        }

        function test_slot_buttons_keep_and_go_to() {
            waitForItemPolished(toolbar)
            const pattern = [false, true, false, false, true]
            StateRows.set_view_slots(windowState, pattern)
            for (let n = 0; n < 5; ++n) {
                compare(part("go_to_view_" + (n + 1)).enabled, pattern[n], "go to " + (n + 1))
                verify(part("keep_view_" + (n + 1)).enabled)
                compare(part("keep_view_" + (n + 1)).text, String(n + 1))
            }
            mouseClick(part("keep_view_3"))
            mouseClick(part("go_to_view_2"))
            mouseClick(part("go_to_view_1"))  // disabled: nothing
            mouseClick(part("go_to_view_5"))
            compare(slots.count, 3)
            const calls = [[2, true], [1, false], [4, false]]
            for (let i = 0; i < 3; ++i) {
                compare(slots.signalArguments[i][0], calls[i][0])
                compare(slots.signalArguments[i][1], calls[i][1])
            }
            // Rows written one by one, as each repaint does, and no rows at all.
            StateRows.set_view_slot(windowState, 0, true)
            StateRows.set_view_slot(windowState, 1, false)
            compare(part("go_to_view_1").enabled, true)
            compare(part("go_to_view_2").enabled, false)
            compare(part("go_to_view_5").enabled, true)
            StateRows.set_view_slots(windowState, [])
            for (let n = 0; n < 5; ++n)
                compare(part("go_to_view_" + (n + 1)).enabled, false)
        }

        function test_status_is_told_to_assistive_technology() {
            const status = part("view_status_text")
            compare(status.Accessible.name, "")
            compare(status.width, toolbar.width - 856 - Math.ceil(part("keep_view_label").implicitWidth)
                    - Math.ceil(part("go_to_view_label").implicitWidth))
            windowState.view_status = "4,321 points, 9 nodes, root spacing 4.00 m"
            compare(status.Accessible.name, "4,321 points, 9 nodes, root spacing 4.00 m")
        }
    }
}
