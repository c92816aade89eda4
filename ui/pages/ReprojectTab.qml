import QtQuick
import QtQuick.Layouts
import Ferlo

// The Reproject page: the cloud's coordinate system and the one to move it into (the "..."
// buttons open the CRS picker), the cloud, the output, and a one-line note that heights stay.
FormPage {
    id: page

    FileField {
        objectName: "reproject_from"
        Layout.fillWidth: true
        label: "From:"
        hint: "EPSG:32647"
        show_browse: true
        field_text: page.ui.reproject_from
        onEdited: text => page.ui.reproject_from = text
        onBrowse_clicked: page.ui.pick_path("r-from")
    }
    FileField {
        objectName: "reproject_to"
        Layout.fillWidth: true
        label: "To:"
        hint: "ldp:Rayong, EPSG:32647, or a PROJ string"
        show_browse: true
        field_text: page.ui.reproject_to
        onEdited: text => page.ui.reproject_to = text
        onBrowse_clicked: page.ui.pick_path("r-to")
    }
    FileField {
        objectName: "reproject_input"
        Layout.fillWidth: true
        label: "Point cloud:"
        hint: "input .las / .laz"
        show_browse: true
        field_text: page.ui.reproject_input
        onEdited: text => page.ui.reproject_input = text
        onBrowse_clicked: page.ui.pick_path("r-input")
    }
    FileField {
        objectName: "reproject_output"
        Layout.fillWidth: true
        label: "Output:"
        hint: "output .laz (compressed - smaller and faster)"
        show_browse: true
        field_text: page.ui.reproject_output
        onEdited: text => page.ui.reproject_output = text
        onBrowse_clicked: page.ui.pick_path("r-output")
    }
    // One line that never wraps: the page is never narrower than it.
    Text {
        objectName: "reproject_note"
        Layout.fillWidth: true
        Layout.minimumWidth: Math.ceil(implicitWidth)
        Layout.preferredWidth: Math.ceil(implicitWidth)
        Layout.minimumHeight: Math.ceil(implicitHeight)
        Layout.preferredHeight: Math.ceil(implicitHeight)
        text: "Heights are not touched. Only X and Y move."
        textFormat: Text.PlainText
        color: Theme.note
        font.italic: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
