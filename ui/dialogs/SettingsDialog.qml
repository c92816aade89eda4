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
// In a small window the card grows, and beyond the window's size the fields scroll above Save
// and Cancel (OverlayCard).
OverlayCard {
    id: dialog
    required property MainWindowState ui

    name: "settings"
    widthShare: 0.88
    heightShare: 0.74
    onDismissed: dialog.ui.close_settings()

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
    // The thread count and the two ceilings: one line where the card is wide enough, else
    // one per line, so the card never has to scroll sideways.
    FieldPairs {
        objectName: "settings_limits_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        room: dialog.card.framedWidth - 2 * dialog.card.padding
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

    buttons: [
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
        },
        FerloButton {
            objectName: "close_settings"
            text: "Cancel"
            Layout.minimumWidth: 96
            Layout.preferredWidth: 96
            Layout.maximumWidth: 96
            onClicked: dialog.ui.close_settings()
        },
        FerloButton {
            objectName: "apply_settings"
            text: "Save"
            highlighted: true
            Layout.minimumWidth: 96
            Layout.preferredWidth: 96
            Layout.maximumWidth: 96
            onClicked: dialog.ui.apply_settings()
        }
    ]
}
