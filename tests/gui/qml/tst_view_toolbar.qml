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
        height: 32
        ui: windowState
    }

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
            // A long status is not cut: it goes on in more lines of its own cell.
            if (data.status !== "") {
                verify(!part("view_status_text").truncated)
                verify(part("view_status_text").lineCount > 1)
            }
            root.width = 1100
        }

        // A refusal at the 1280 px window: the reason and the Index hint are read whole, in the
        // lines the cell needs; only the path, wider than a line, loses its middle; the other
        // cells keep their places.
        function test_a_refusal_keeps_its_reason_whole() {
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
            verify(status.text.endsWith(reason), status.text)
            const shown = status.text.slice(0, status.text.length - reason.length)
            verify(shown.startsWith("/home/") && shown.endsWith(".laz") && shown.includes("\u2026"),
                   shown)
            verify(status.lineCount > 1)
            verify(!status.truncated)
            verify(status.contentWidth <= status.width + 0.5)
            verify(toolbar.implicitHeight >= status.contentHeight)
            compare(status.Accessible.name, path + reason)
            // A status that fits is shown as it is, on one line.
            windowState.view_status = "1,065 points, 65 nodes, root spacing 2.00 m"
            waitForItemPolished(toolbar)
            compare(status.text, windowState.view_status)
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
