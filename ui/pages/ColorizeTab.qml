import QtQuick
import QtQuick.Layouts
import Ferlo

// The Colorize page: the orthomosaic, the cloud, the output, and a note that the two must
// share a coordinate system and that the whole image is held in memory.
FormPage {
    id: page

    FileField {
        objectName: "colorize_ortho"
        Layout.fillWidth: true
        label: "Ortho photo:"
        hint: "orthomosaic .tif"
        show_browse: true
        field_text: page.ui.colorize_ortho
        onEdited: text => page.ui.colorize_ortho = text
        onBrowse_clicked: page.ui.pick_path("c-ortho")
    }
    FileField {
        objectName: "colorize_input"
        Layout.fillWidth: true
        label: "Point cloud:"
        hint: "input .las / .laz"
        show_browse: true
        field_text: page.ui.colorize_input
        onEdited: text => page.ui.colorize_input = text
        onBrowse_clicked: page.ui.pick_path("c-input")
    }
    FileField {
        objectName: "colorize_output"
        Layout.fillWidth: true
        label: "Output:"
        hint: "output .laz (compressed - smaller and faster)"
        show_browse: true
        field_text: page.ui.colorize_output
        onEdited: text => page.ui.colorize_output = text
        onBrowse_clicked: page.ui.pick_path("c-output")
    }
    NoteText {
        objectName: "colorize_note"
        rows: 2
        text: "Both must already be in the same CRS - this does not reproject. The whole orthomosaic is held in memory while it runs."
    }
}
