import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ferlo

// The Settings dialog over the whole window: a dimmed backdrop whose click closes it, and a
// centred card, 88 % of the window wide and 74 % high, holding the title, the default grid with
// the grid folder's hint, the default CRS, the output format, the thread count and the two
// memory ceilings, two grey notes, and Cancel and Save at the bottom right. Every field shows
// and edits a window property; the dialog checks nothing and writes no file, Save and Cancel
// only report.
//
// A small window would leave the column taller or wider than the card, with Save, Cancel or a
// field out of reach. The card then grows to what the column needs, up to the window's size
// less 24 px, and beyond that the fields scroll above the buttons, which stay at the card's
// foot.
Item {
    id: dialog
    required property MainWindowState ui

    Rectangle {
        objectName: "settings_backdrop"
        anchors.fill: parent
        color: Theme.backdrop
    }
    MouseArea {
        objectName: "settings_backdrop_touch"
        anchors.fill: parent
        onClicked: dialog.ui.close_settings()
    }
    Rectangle {
        id: card
        objectName: "settings_card"
        readonly property real padding: 14
        readonly property real framedWidth: 0.88 * dialog.width
        readonly property real framedHeight: 0.74 * dialog.height
        // What the column needs at the least, with the padding and (below) the button row.
        readonly property real neededWidth: Math.ceil(column.Layout.minimumWidth) + 2 * padding
        readonly property real neededHeight: Math.ceil(column.implicitHeight) + 8 + buttons.implicitHeight + 2 * padding

        width: framedWidth >= neededWidth ? framedWidth : Math.max(framedWidth, Math.min(neededWidth, dialog.width - 24))
        height: framedHeight >= neededHeight ? framedHeight : Math.max(framedHeight, Math.min(neededHeight, dialog.height - 24))
        x: (dialog.width - width) / 2
        y: (dialog.height - height) / 2
        color: Theme.window
        border.width: 1
        border.color: Theme.border
        radius: 4

        // Clicks on the card's empty parts stop here, so they do not close the dialog.
        MouseArea {
            objectName: "settings_card_touch"
            anchors.fill: parent
        }
        Flickable {
            id: body
            objectName: "settings_body"
            readonly property bool scrolls: contentHeight > height
            readonly property bool scrollsSideways: contentWidth > width
            // Inside the card's border, so the scroll bars lie in its padding and scrolled
            // content never covers the border.
            x: 1
            y: card.padding
            width: card.width - 2
            height: Math.max(0, buttons.y - 8 - y)
            contentWidth: Math.max(width, card.neededWidth - 2)
            contentHeight: Math.max(height, Math.ceil(column.implicitHeight))
            clip: scrolls || scrollsSideways
            interactive: false
            boundsBehavior: Flickable.StopAtBounds

            ScrollBar.vertical: ScrollBar {
                objectName: "settings_scroll_bar"
                policy: body.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            ScrollBar.horizontal: ScrollBar {
                objectName: "settings_sideways_scroll_bar"
                policy: body.scrollsSideways ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            // One notch of a mouse wheel moves three 20 px lines; a touchpad moves by its pixels.
            WheelHandler {
                enabled: body.scrolls || body.scrollsSideways
                onWheel: function (event) {
                    const dy = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * 60
                    const dx = event.pixelDelta.x !== 0 ? event.pixelDelta.x : event.angleDelta.x / 120 * 60
                    const bottom = Math.max(0, body.contentHeight - body.height)
                    const right = Math.max(0, body.contentWidth - body.width)
                    body.contentY = Math.max(0, Math.min(bottom, body.contentY - dy))
                    body.contentX = Math.max(0, Math.min(right, body.contentX - dx))
                }
            }

            ColumnLayout {
                id: column
                objectName: "settings_column"
                x: card.padding - body.x
                width: body.contentWidth - 2 * (card.padding - body.x)
                height: body.contentHeight
                spacing: 8

                Text {
                    objectName: "settings_title"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.ceil(implicitHeight)
                    text: "Settings"
                    textFormat: Text.PlainText
                    font.weight: Font.Bold
                    color: Theme.foreground
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                FileField {
                    objectName: "settings_geoid"
                    Layout.fillWidth: true
                    label: "Geoid file:"
                    hint: "prefilled on the Adjust to Geoid tab"
                    show_browse: true
                    field_text: dialog.ui.settings_geoid
                    onEdited: text => dialog.ui.settings_geoid = text
                    onBrowse_clicked: dialog.ui.pick_path("s-geoid")
                }
                RowLayout {
                    objectName: "settings_folder_row"
                    Layout.fillWidth: true
                    Layout.fillHeight: false
                    spacing: 8
                    // Keeps the hint under the fields, past the captions' column.
                    Text {
                        objectName: "settings_folder_indent"
                        Layout.minimumWidth: 128
                        Layout.preferredWidth: 128
                        Layout.maximumWidth: 128
                        Layout.fillHeight: true
                        text: ""
                        color: Theme.foreground
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Text {
                        objectName: "settings_folder_hint"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumWidth: 0
                        Layout.preferredWidth: Math.ceil(implicitWidth)
                        Layout.preferredHeight: Math.ceil(implicitHeight)
                        text: dialog.ui.settings_folder_hint
                        textFormat: Text.PlainText
                        color: Theme.note
                        // A folder path has no blanks to break at; it breaks anywhere instead of
                        // running under the button.
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        verticalAlignment: Text.AlignVCenter
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    FerloButton {
                        id: openFolder
                        objectName: "open_geoid_folder"
                        Layout.minimumWidth: implicitWidth
                        Layout.fillHeight: true
                        text: "Open folder"
                        onClicked: dialog.ui.open_geoid_folder()
                    }
                }
                FileField {
                    objectName: "settings_crs"
                    Layout.fillWidth: true
                    label: "Default CRS:"
                    hint: "EPSG:32647, ldp:Rayong, or a PROJ string"
                    show_browse: true
                    field_text: dialog.ui.settings_crs
                    onEdited: text => dialog.ui.settings_crs = text
                    onBrowse_clicked: dialog.ui.pick_path("s-crs")
                }
                RowLayout {
                    objectName: "settings_output_row"
                    Layout.fillWidth: true
                    Layout.fillHeight: false
                    spacing: 8
                    FormLabel {
                        objectName: "settings_output_label"
                        text: "Output:"
                    }
                    FerloComboBox {
                        objectName: "settings_output_ext"
                        Layout.fillHeight: true
                        model: [".laz  -  compressed, smaller and faster", ".las  -  uncompressed"]
                        choice: dialog.ui.settings_output_ext
                        onActivated: index => dialog.ui.settings_output_ext = index
                    }
                }
                RowLayout {
                    objectName: "settings_limits_row"
                    Layout.fillWidth: true
                    Layout.fillHeight: false
                    spacing: 8
                    FormLabel {
                        objectName: "settings_threads_label"
                        text: "Worker threads:"
                    }
                    FerloTextField {
                        objectName: "settings_threads"
                        Layout.minimumWidth: 120
                        Layout.preferredWidth: 120
                        Layout.maximumWidth: 120
                        Layout.fillWidth: false
                        placeholderText: "0 = every core"
                        field_text: dialog.ui.settings_threads
                        onEdited: text => dialog.ui.settings_threads = text
                    }
                    Text {
                        objectName: "settings_ortho_label"
                        Layout.minimumWidth: Math.ceil(implicitWidth)
                        Layout.preferredWidth: Math.ceil(implicitWidth)
                        Layout.fillHeight: true
                        text: "Ortho RAM (GB):"
                        textFormat: Text.PlainText
                        verticalAlignment: Text.AlignVCenter
                        color: Theme.foreground
                        Accessible.name: text
                    }
                    FerloTextField {
                        objectName: "settings_ortho_ram"
                        Layout.minimumWidth: 100
                        Layout.preferredWidth: 100
                        Layout.maximumWidth: 100
                        Layout.fillWidth: false
                        placeholderText: "12"
                        field_text: dialog.ui.settings_ortho_ram
                        onEdited: text => dialog.ui.settings_ortho_ram = text
                    }
                    Text {
                        objectName: "settings_thin_index_label"
                        Layout.minimumWidth: Math.ceil(implicitWidth)
                        Layout.preferredWidth: Math.ceil(implicitWidth)
                        Layout.fillHeight: true
                        text: "Thin index (GB):"
                        textFormat: Text.PlainText
                        verticalAlignment: Text.AlignVCenter
                        color: Theme.foreground
                        Accessible.name: text
                    }
                    FerloTextField {
                        objectName: "settings_thin_index"
                        Layout.minimumWidth: 90
                        Layout.preferredWidth: 90
                        Layout.maximumWidth: 90
                        Layout.fillWidth: false
                        placeholderText: "4"
                        field_text: dialog.ui.settings_thin_index
                        onEdited: text => dialog.ui.settings_thin_index = text
                    }
                    Item {
                        objectName: "settings_limits_filler"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        Layout.preferredWidth: 0
                    }
                }
                NoteText {
                    objectName: "settings_explanation"
                    rows: 7
                    text: "The orthomosaic is decoded whole, so the RAM ceiling is what decides whether a large mosaic can be used at all - Colorize refuses rather than swapping. The thin index is shared with Index (COPC), which the two can do because they never run at once: by-density thinning holds every point it keeps, and indexing holds the octree's voxel grids. Either stops with the numbers instead of running the machine out of memory. Classify holds its cloth grid to the same RAM ceiling. Threads take effect the next time Ferlo starts: the pool is built once."
                }
                // Where the file is; after a refused Save, why it was refused.
                NoteText {
                    objectName: "settings_saved_in"
                    rows: 2
                    text: dialog.ui.settings_saved_in
                }
                Item {
                    objectName: "settings_bottom_filler"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 0
                    Layout.preferredHeight: 0
                }
            }
        }
        RowLayout {
            id: buttons
            objectName: "settings_button_row"
            x: card.padding
            y: card.height - card.padding - height
            width: card.width - 2 * card.padding
            height: implicitHeight
            spacing: 8
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
            FerloButton {
                objectName: "close_settings"
                text: "Cancel"
                Layout.minimumWidth: 96
                Layout.preferredWidth: 96
                Layout.maximumWidth: 96
                onClicked: dialog.ui.close_settings()
            }
            FerloButton {
                objectName: "apply_settings"
                text: "Save"
                highlighted: true
                Layout.minimumWidth: 96
                Layout.preferredWidth: 96
                Layout.maximumWidth: 96
                onClicked: dialog.ui.apply_settings()
            }
        }
    }
}
