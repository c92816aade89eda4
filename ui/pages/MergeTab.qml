import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ferlo

// The Merge page: the clouds to merge, in the order they are merged, the output and whether
// the inputs' extra bytes are dropped. The list is the window's `merge_file_list`; the
// application core adds, removes and clears it, and the page only shows it.
ScrollingPage {
    id: page

    readonly property int fileCount: page.ui ? page.ui.merge_file_list.length : 0

    RowLayout {
        objectName: "merge_inputs_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        // The page is at least as wide as this row: its buttons are never cut.
        spacing: 8
        FormLabel {
            objectName: "merge_inputs_label"
            text: "Point clouds:"
        }
        Text {
            objectName: "merge_summary"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: Math.ceil(implicitWidth)
            Layout.preferredWidth: Math.ceil(implicitWidth)
            text: page.fileCount === 0 ? "none chosen yet"
                                       : page.fileCount + " file(s), merged in this order"
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
            color: Theme.note
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        FerloButton {
            objectName: "merge_add_files"
            Layout.fillHeight: true
            text: "Add files..."
            onClicked: page.ui.add_merge_files()
        }
        FerloButton {
            objectName: "merge_clear"
            Layout.fillHeight: true
            text: "Clear"
            enabled: page.fileCount > 0
            onClicked: page.ui.clear_merge_files()
        }
    }
    Rectangle {
        objectName: "merge_file_box"
        Layout.fillWidth: true
        Layout.minimumHeight: 104
        Layout.preferredHeight: 104
        Layout.maximumHeight: 104
        border.width: 1
        border.color: Theme.border
        radius: 4
        color: Theme.listFill

        ListView {
            id: list
            objectName: "merge_file_list"
            anchors.fill: parent
            clip: true
            interactive: false
            boundsBehavior: Flickable.StopAtBounds
            // A list narrower than a row's least width scrolls across to its "remove".
            contentWidth: count > 0 ? Math.max(width, rowMinimum) : width
            readonly property real rowMinimum: Math.ceil(ellipsis.advanceWidth)
                                               + Math.ceil(removeWidth.advanceWidth) + 22
            model: page.ui ? page.ui.merge_file_list : []
            delegate: MergeFileRow {
                required property string modelData
                required property int index
                ui: page.ui
                width: list.width
                file_path: modelData
                row_index: index
            }
            // The bars show while there is more to see, not only while the list moves.
            ScrollBar.vertical: ScrollBar {
                objectName: "merge_list_scroll_bar"
                policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            ScrollBar.horizontal: ScrollBar {
                objectName: "merge_list_across_bar"
                policy: list.contentWidth > list.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            // The wheel scrolls the list while it has more rows than it shows, else the page.
            WheelHandler {
                enabled: list.contentHeight > list.height
                onWheel: function (event) {
                    const step = event.pixelDelta.y !== 0 ? event.pixelDelta.y
                                                          : event.angleDelta.y / 120 * 60
                    const bottom = Math.max(0, list.contentHeight - list.height)
                    list.contentY = Math.max(0, Math.min(bottom, list.contentY - step))
                }
            }
            Accessible.role: Accessible.List
            Accessible.name: "Point clouds"
            TextMetrics {
                id: ellipsis
                text: "\u2026"
            }
            TextMetrics {
                id: removeWidth
                font.pixelSize: 11
                text: "remove"
            }
        }
    }
    FileField {
        objectName: "merge_output"
        Layout.fillWidth: true
        label: "Output:"
        hint: "output .laz (compressed - smaller and faster)"
        show_browse: true
        field_text: page.ui.merge_output
        onEdited: text => page.ui.merge_output = text
        onBrowse_clicked: page.ui.pick_path("m-output")
    }
    RowLayout {
        objectName: "merge_option_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        Item {
            Layout.minimumWidth: 128
            Layout.preferredWidth: 128
            Layout.maximumWidth: 128
        }
        FerloCheckBox {
            objectName: "merge_drop_extra_bytes"
            Layout.fillWidth: true
            text: "Drop extra bytes (lets files that differ in them merge)"
            checked: page.ui.merge_drop_extra_bytes
            onToggled: page.ui.merge_drop_extra_bytes = checked
        }
    }
    NoteText {
        objectName: "merge_note"
        rows: 3
        text: "The files must already agree on coordinate system, vertical datum and point format; anything else is refused rather than guessed at. Overlapping points are kept, not merged. Dropping extra bytes removes the per-point attributes some scanners append, from every file."
    }
}
