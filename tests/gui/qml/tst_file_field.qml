import QtQuick
import QtQuick.Layouts
import QtTest
import Ferlo

// The file field and the control kit, each mirroring one window property.
Item {
    id: root
    width: 700
    height: 400

    MainWindowState { id: windowState }

    ColumnLayout {
        id: form
        x: 12
        width: root.width - 24
        spacing: 8

        FileField {
            id: input
            objectName: "adjust_input"
            Layout.fillWidth: true
            label: "Point cloud:"
            hint: "input .las / .laz"
            show_browse: true
            field_text: windowState.adjust_input
            onEdited: text => windowState.adjust_input = text
            onBrowse_clicked: windowState.pick_path("h-input")
        }
        FileField {
            id: shift
            objectName: "adjust_shift"
            Layout.fillWidth: true
            label: "Shift (m):"
            field_text: windowState.adjust_shift
            onEdited: text => windowState.adjust_shift = text
        }
        RowLayout {
            spacing: 8
            FormLabel { objectName: "method_label"; text: "Method:" }
            FerloComboBox {
                id: combo
                objectName: "thin_method"
                model: ["By density", "2D grid", "3D grid"]
                choice: windowState.thin_method
                onActivated: index => windowState.thin_method = index
            }
            AutoLabel { id: auto; objectName: "auto_label"; text: "Keep:" }
            FerloTextField {
                id: edit
                objectName: "thin_cell"
                field_text: windowState.thin_cell
                onEdited: text => windowState.thin_cell = text
            }
        }
        FerloCheckBox {
            id: check
            objectName: "adjust_keep_outside"
            text: "Keep points outside the geoid grid (unchanged)"
            checked: windowState.adjust_keep_outside
            onToggled: windowState.adjust_keep_outside = checked
        }
        NoteText {
            id: note
            objectName: "note"
            rows: 3
            text: "<b>not bold</b> A note that wraps once the page is narrow enough to need it, and so grows taller than the three rows it keeps for itself when the page is wide. It says so at some length, on purpose, so that a narrow page needs more lines than the note keeps."
        }
    }

    SignalSpy { id: edits; target: input; signalName: "edited" }
    SignalSpy { id: picks; target: windowState; signalName: "pick_path" }

    TestCase {
        name: "FileField"
        when: windowShown

        function init() {
            failOnWarning(/Binding loop detected|TypeError|ReferenceError/)
            windowState.adjust_input = ""
            edits.clear()
            picks.clear()
        }

        function part(field, name) { return findChild(field, field.objectName + "/" + name) }

        function test_geometry_at_two_widths_data() {
            return [{tag: "700", width: 700}, {tag: "420", width: 420}]
        }
        function test_geometry_at_two_widths(data) {
            root.width = data.width
            waitForItemPolished(form)
            for (const field of [input, shift]) {
                const label = part(field, "label")
                compare(label.x, 0)
                compare(label.width, 128)
                compare(label.horizontalAlignment, Text.AlignRight)
                compare(label.height, field.height)
                compare(part(field, "edit").x, 136)
                compare(field.height, 32)
            }
            compare(input.Layout.minimumWidth, 348)
            compare(shift.Layout.minimumWidth, 296)
            const browse = part(input, "browse")
            compare(browse.width, 44)
            compare(browse.height, 32)
            const browseX = browse.mapToItem(input, 0, 0).x
            compare(browseX + 44, input.width)
            compare(part(input, "edit").x + part(input, "edit").width + 8, browseX)
            // Without the button the edit runs to the field's end.
            verify(part(shift, "browse") === null)
            compare(part(shift, "edit").x + part(shift, "edit").width, shift.width)
            compare(part(shift, "edit").placeholderText, "")
            compare(part(input, "edit").placeholderText, "input .las / .laz")
        }

        function test_typing_clearing_and_core_writes() {
            waitForItemPolished(form)
            const e = part(input, "edit")
            e.forceActiveFocus()
            keyClick(Qt.Key_A)
            compare(edits.count, 1)
            compare(edits.signalArguments[0][0], "a")
            compare(windowState.adjust_input, "a")
            keyClick(Qt.Key_B)
            compare(edits.count, 2)
            compare(windowState.adjust_input, "ab")
            // A write by the core shows although the user has typed.
            windowState.adjust_input = "/data/site.laz"
            compare(e.text, "/data/site.laz")
            compare(edits.count, 2)
            // Clearing writes the empty text.
            e.selectAll()
            keyClick(Qt.Key_Delete)
            compare(windowState.adjust_input, "")
            compare(edits.signalArguments[edits.count - 1][0], "")
            windowState.adjust_input = "x"
            compare(e.text, "x")
        }

        function test_browse_asks_for_a_path_with_the_key() {
            waitForItemPolished(form)
            mouseClick(part(input, "browse"))
            compare(picks.count, 1)
            compare(picks.signalArguments[0][0], "h-input")
        }

        function test_the_kit_writes_only_from_the_user() {
            waitForItemPolished(form)
            compare(edit.height, 32)
            compare(combo.height, 32)
            compare(check.height, 20)
            // Fields that share a row prefer 160 px each, so they share it equally.
            compare(edit.Layout.preferredWidth, 160)
            compare(combo.Layout.preferredWidth, 160)
            compare(auto.width, Math.ceil(auto.implicitWidth))
            // The drop-down shows its property, and a change that does not come from the user
            // writes nothing back.
            windowState.thin_method = 2
            compare(combo.currentIndex, 2)
            windowState.thin_method = 0
            compare(combo.currentIndex, 0)
            // A user's pick writes it.
            combo.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(windowState.thin_method, 1)
            // A new model keeps the property's choice.
            windowState.thin_method = 2
            combo.model = ["a", "b", "c", "d"]
            compare(combo.currentIndex, 2)
            compare(windowState.thin_method, 2)
            // The check box writes from a click and follows the property.
            mouseClick(check, 10, 10)
            compare(windowState.adjust_keep_outside, true)
            windowState.adjust_keep_outside = false
            compare(check.checked, false)
        }

        function test_note_text() {
            root.width = 700
            waitForItemPolished(form)
            compare(note.textFormat, Text.PlainText)
            compare(note.color, Qt.color("#666666"))
            verify(note.font.italic)
            verify(note.clip)
            // Never below three rows of 18 px, whatever the text.
            compare(note.Layout.minimumHeight, 54)
            verify(note.height >= 54)
            const wide = note.Layout.preferredHeight
            root.width = 420
            waitForItemPolished(form)
            verify(note.Layout.preferredHeight > wide)
            verify(note.Layout.preferredHeight > 54)
            compare(note.height, note.Layout.preferredHeight)
            compare(note.Accessible.name, note.text)
            root.width = 700
        }
    }
}
