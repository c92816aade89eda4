import QtQuick
import QtQuick.Layouts
import QtTest
import Ferlo
import FerloTest

// The two panels of the 3D View page at their sizes, with the window state they show.
Item {
    id: root
    width: 1100
    height: 780

    MainWindowState { id: windowState }

    EditPointsPanel {
        id: edit
        x: 20
        y: 150
        width: 290
        height: 400
        ui: windowState
    }
    DisplayClassesPanel {
        id: classes
        x: 826
        y: 150
        width: 250
        height: 560
        ui: windowState
    }

    SignalSpy { id: actions; target: windowState; signalName: "view_tab_on_edit_action" }
    SignalSpy { id: presets; target: windowState; signalName: "view_tab_on_class_preset" }
    SignalSpy { id: toggles; target: windowState; signalName: "view_tab_on_class_toggle" }

    TestCase {
        name: "ViewPanels"
        when: windowShown

        function init() {
            failOnWarning(/Binding loop detected|TypeError|ReferenceError/)
            StateRows.set_class_mask(windowState, 0xffffffff)
            windowState.edit_class = 2
            windowState.fence_tool_on = false
            windowState.deleted_shown = false
            windowState.edit_points_shown = true
            windowState.display_classes_shown = true
            actions.clear()
            presets.clear()
            toggles.clear()
        }

        function part(item, name) { return findChild(item, name) }
        function at(item, inside) { return item.mapToItem(inside, 0, 0) }
        // The list's row items, by class row.
        function rows() {
            const list = part(classes, "display_classes_list")
            const out = []
            const children = list.contentItem.children
            for (let i = 0; i < children.length; ++i)
                if (children[i].objectName === "DisplayClassRow")
                    out[children[i].classRow] = children[i]
            return out
        }

        function test_every_edit_button_invokes_its_code() {
            waitForItemPolished(edit)
            const buttons = [["edit_fence", 0], ["edit_delete", 1], ["edit_restore", 2],
                             ["edit_undo", 3], ["edit_redo", 4], ["edit_select_none", 5],
                             ["edit_deleted_toggle", 6], ["edit_set_class", 7],
                             ["edit_save_copy", 8]]
            for (const [name, code] of buttons) {
                actions.clear()
                mouseClick(part(edit, name))
                compare(actions.count, 1, name)
                compare(actions.signalArguments[0][0], code, name)
            }
            mouseClick(part(edit, "edit_points_close"))
            compare(windowState.edit_points_shown, false)
            // The save button sits at the foot, the status between the history row and it.
            const save = part(edit, "edit_save_copy")
            compare(at(save, edit).y + save.height, 390)
            compare(save.width, 270)
            const status = part(edit, "edit_status_text")
            compare(at(status, edit).y + status.height + 6, at(save, edit).y)
            compare(at(part(edit, "edit_points_close"), edit).x, 290 - 10 - 32)
        }

        // At the panel's 290 px every button shows its whole label, in each of its texts, and
        // stays inside the panel's column.
        function test_buttons_show_their_whole_labels() {
            const names = ["edit_fence", "edit_delete", "edit_restore", "edit_select_none",
                           "edit_set_class", "edit_undo", "edit_redo", "edit_deleted_toggle",
                           "edit_save_copy"]
            for (const on of [false, true]) {
                windowState.fence_tool_on = on
                windowState.deleted_shown = on
                waitForItemPolished(edit)
                for (const name of names) {
                    const b = part(edit, name)
                    const label = b.implicitContentWidth + b.leftPadding + b.rightPadding
                    verify(b.width >= label - 0.5, name + " \"" + b.text + "\" is " + b.width
                           + " px for " + label)
                    verify(at(b, edit).x >= 10 && at(b, edit).x + b.width <= 280 + 0.5, name)
                }
            }
        }

        function test_texts_follow_the_viewer() {
            const fence = part(edit, "edit_fence")
            const toggle = part(edit, "edit_deleted_toggle")
            compare(fence.text, "Fence tool")
            verify(!fence.highlighted)
            compare(toggle.text, "Deleted: hidden")
            windowState.fence_tool_on = true
            windowState.deleted_shown = true
            compare(fence.text, "Fence tool: ON (click to stop)")
            verify(fence.highlighted)
            verify(!fence.checked)
            compare(toggle.text, "Deleted: shown")
            windowState.edit_status = "Selected: 1,234,567\nEdits: 12 points (2 deleted, 10 reclassified)"
            compare(part(edit, "edit_status_text").text, windowState.edit_status)
            compare(part(edit, "edit_status_text").lineCount, 2)
        }

        function test_the_class_list_is_the_edit_class() {
            const list = part(edit, "edit_class_list")
            compare(list.count, 19)
            compare(list.displayText, "2 Ground")
            list.forceActiveFocus()
            for (let i = 0; i < 4; ++i)
                keyClick(Qt.Key_Down)
            compare(windowState.edit_class, 6)
            compare(list.displayText, "6 Building")
            compare(actions.count, 0)
            windowState.edit_class = 3
            compare(list.currentIndex, 3)
            compare(list.displayText, "3 Low vegetation")
        }

        function test_class_panel_geometry_and_scrolling() {
            waitForItemPolished(classes)
            const list = part(classes, "display_classes_list")
            compare(at(list, classes).x, 10)
            compare(list.width, 230)
            compare(list.height, 560 - 32 - 32 - 32)
            compare(list.count, 20)
            verify(list.contentHeight > list.height)
            verify(part(classes, "display_classes_scroll_bar").visible)
            compare(part(classes, "display_classes_title").width, 192)
            compare(at(part(classes, "display_classes_close"), classes).x, 208)
            // The rows end where the scroll bar begins: no swatch lies under it.
            const bar = part(classes, "display_classes_scroll_bar")
            compare(bar.width, 10)
            compare(at(bar, list).x, 220)
            const first = rows()[0]
            compare(first.height, 24)
            compare(first.width, 220)
            compare(at(part(first, "class_check"), first), Qt.point(4, 4))
            compare(part(first, "class_check").width, 16)
            compare(at(part(first, "class_name"), first).x, 28)
            compare(part(first, "class_name").width, 166)
            compare(at(part(first, "class_swatch"), first), Qt.point(202, 5))
            verify(at(part(first, "class_swatch"), list).x + 14 <= at(bar, list).x)
            compare(part(first, "class_swatch").color, Qt.color("#8c8c8c"))
            compare(part(first, "class_name").text, "0  Never classified")
            // The wheel scrolls to the last row.
            mouseWheel(list, 100, 200, 0, -1200)
            compare(list.contentY, list.contentHeight - list.height)
            list.contentY = 0
        }

        function test_rows_show_the_mask_and_stay_the_same_items() {
            waitForItemPolished(classes)
            const before = rows()
            StateRows.set_class_mask(windowState, (1 << 2) | (1 << 25))
            const after = rows()
            for (let i = 0; i < before.length; ++i) {
                if (before[i] === undefined)
                    continue
                verify(after[i] === before[i], "row " + i + " made again")
            }
            const ground = after[2]
            compare(ground.classShown, true)
            compare(part(ground, "class_check").color, Qt.color("#4db2ff"))
            compare(part(ground, "class_check_mark").text, "\u2713")
            const never = after[0]
            compare(part(never, "class_check").color, Qt.rgba(0, 0, 0, 0))
            compare(part(never, "class_check_mark").text, "")
            // A click anywhere on the row asks for the opposite.
            mouseClick(never, 200, 12)
            mouseClick(ground, 40, 12)
            compare(toggles.count, 2)
            compare(toggles.signalArguments[0][0], 0)
            compare(toggles.signalArguments[0][1], true)
            compare(toggles.signalArguments[1][0], 2)
            compare(toggles.signalArguments[1][1], false)
        }

        function test_presets_and_close() {
            waitForItemPolished(classes)
            for (const [name, preset] of [["classes_all_on", 0], ["classes_all_off", 1],
                                          ["classes_invert", 2]]) {
                presets.clear()
                mouseClick(part(classes, name))
                compare(presets.count, 1, name)
                compare(presets.signalArguments[0][0], preset, name)
            }
            mouseClick(part(classes, "display_classes_close"))
            compare(windowState.display_classes_shown, false)
        }
    }
}
