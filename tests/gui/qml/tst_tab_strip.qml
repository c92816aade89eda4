import QtQuick
import QtQuick.Layouts
import QtTest
import Ferlo

// The tab strip's rows, slots, buttons and fillers as the window's strip width changes.
Item {
    id: root
    width: 1100
    height: 600

    MainWindowState { id: windowState }

    ColumnLayout {
        id: strip
        width: windowState.tab_strip_width
        spacing: 10
        Repeater {
            model: Math.max(0, windowState.tab_row_count)
            delegate: TabRow {
                ui: windowState
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.preferredHeight: 38
            }
        }
    }

    TestCase {
        name: "TabStrip"
        when: windowShown

        // The window's broken contracts fail the test here as they stop the program.
        function init() {
            failOnWarning(/Binding loop detected|TypeError|ReferenceError/)
        }

        function rows() {
            let out = []
            for (let i = 0; i < strip.children.length; ++i) {
                const c = strip.children[i]
                if (c.row !== undefined) out.push(c)
            }
            return out
        }
        function slotsOf(row) {
            const layout = row.children[0]
            let out = []
            for (let i = 0; i < layout.children.length; ++i) {
                const c = layout.children[i]
                if (c.showsButton !== undefined && c.visible) out.push(c)
            }
            return out
        }

        // The strip as text: one row per line, a tab number per button, "f" per filler.
        function layoutText() {
            return rows().map(r => slotsOf(r).map(s => s.showsButton ? String(s.button.tab) : "f")
                                             .join(" ")).join(" / ")
        }

        function test_wrapping_table_data() {
            return [
                {tag: "696", width: 696, text: "0 1 2 3 / 4 5 6 7"},
                {tag: "400", width: 400, text: "0 1 2 / 3 4 5 / 6 7 f"},
                {tag: "939", width: 939, text: "0 1 2 3 / 4 5 6 7"},
                {tag: "940", width: 940, text: "0 1 2 3 4 5 6 7"},
                {tag: "232", width: 232, text: "0 1 / 2 3 / 4 5 / 6 7"},
                {tag: "231", width: 231, text: "0 / 1 / 2 / 3 / 4 / 5 / 6 / 7"},
            ]
        }
        function test_wrapping_table(data) {
            windowState.tab_strip_width = data.width
            waitForRendering(strip)
            compare(layoutText(), data.text)
            const all = rows()
            for (let r = 0; r < all.length; ++r) {
                compare(all[r].height, 38)
                compare(all[r].y, r * 48)
                // Packed from the left, 4 px apart: at their preferred widths while they fit,
                // else shrunk to fill the row, none below its minimum.
                const slots = slotsOf(all[r])
                let preferred = -4
                for (const s of slots) preferred += (s.showsButton ? Math.min(210, s.button.preferredWidth) : 0) + 4
                let x = 0
                for (const s of slots) {
                    compare(s.x, x)
                    if (s.showsButton) {
                        if (preferred <= data.width)
                            compare(s.width, Math.min(210, s.button.preferredWidth))
                        else
                            verify(s.width >= s.button.minimumWidth)
                        compare(s.button.width, s.width)
                        compare(s.button.height, 38)
                    } else {
                        compare(s.width, 0)
                    }
                    x += s.width + 4
                }
                if (preferred > data.width) compare(x - 4, data.width)
                verify(x - 4 <= data.width)
            }
        }

        function test_titles_icons_and_the_selected_look() {
            windowState.tab_strip_width = 940
            windowState.current_tab = 5
            waitForRendering(strip)
            const slots = slotsOf(rows()[0])
            compare(slots[5].button.title, "Classify")
            compare(slots[7].button.title, "3D View")
            verify(slots[5].button.selected)
            verify(!slots[4].button.selected)
            compare(slots[5].button.border.width, 1)
            compare(slots[4].button.border.width, 0)
            compare(slots[4].button.color, Qt.rgba(0, 0, 0, 0))
            const title = findChild(slots[5].button, "tab_title")
            verify(title.font.bold)
            verify(!findChild(slots[4].button, "tab_title").font.bold)
            // The icon is drawn at 18 px, 10 px from the top.
            const icon = findChild(slots[5].button, "tab_icon")
            compare(icon.width, 18)
            compare(icon.y, 10)
            tryCompare(icon, "status", Image.Ready)
            // 46 px around the title: the selected title is measured bold.
            compare(slots[5].button.preferredWidth, 46 + Math.ceil(title.implicitWidth))
            // A hovered tab that is not selected gets the faint fill.
            mouseMove(slots[4].button, 10, 10)
            verify(slots[4].button.hovered)
            verify(slots[4].button.color.a > 0.4 && slots[4].button.color.a < 0.6)
            mouseMove(root, 1090, 590)
            compare(slots[4].button.color, Qt.rgba(0, 0, 0, 0))
        }

        function test_clicks_write_the_tab() {
            windowState.tab_strip_width = 696
            windowState.current_tab = 0
            waitForRendering(strip)
            const second = slotsOf(rows()[1])
            mouseClick(second[1].button)
            compare(windowState.current_tab, 5)
            mouseClick(slotsOf(rows()[0])[3].button)
            compare(windowState.current_tab, 3)
        }

        function test_a_narrow_row_shrinks_its_buttons() {
            // At 350 px three tabs share a row; the first row's titles need more than that.
            windowState.tab_strip_width = 350
            windowState.current_tab = 0
            waitForRendering(strip)
            const first = slotsOf(rows()[0])
            compare(first.length, 3)
            let preferred = 8
            for (const s of first) preferred += s.button.preferredWidth
            verify(preferred > 350, "the titles fit 350 px; the test needs a narrower strip")
            let used = 8
            for (const s of first) {
                verify(s.width < s.button.preferredWidth)
                verify(s.width >= s.button.minimumWidth)
                used += s.width
            }
            compare(used, 350)
            // A shrunk title is elided, not wrapped; the icon keeps its 18 px.
            const title = findChild(first[0].button, "tab_title")
            verify(title.truncated)
            compare(findChild(first[0].button, "tab_icon").width, 18)
        }
    }
}
