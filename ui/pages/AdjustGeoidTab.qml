import QtQuick
import QtQuick.Layouts
import Ferlo

// The Adjust to Geoid page: the kind of adjustment, then, for the two geoid conversions, the
// grid file and the cloud's projection, or, for the constant level, the shift; the cloud and
// the output; and for the conversions the check box for points off the grid. The four rows
// that depend on the choice exist only while it asks for them: a row whose condition holds
// across a change of choice stays the same item (its caret and focus stay), and a row made
// again shows the value its property keeps.
FormPage {
    id: page

    // The two geoid conversions, as against the constant level (choice 2).
    readonly property bool converts: Math.abs(ui.adjust_mode - 2) >= 0.000001

    RowLayout {
        objectName: "adjust_mode_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        FormLabel {
            objectName: "adjust_mode_label"
            text: "Adjustment:"
        }
        FerloComboBox {
            objectName: "adjust_mode"
            Layout.fillHeight: true
            model: ["Orthometric to ellipsoidal", "Ellipsoidal to orthometric",
                "Constant level (correct a known error)"]
            choice: page.ui.adjust_mode
            onActivated: index => page.ui.adjust_mode = index
        }
    }
    // A Loader's place in the column takes its sizes from the row it holds.
    Loader {
        objectName: "adjust_row1_part"
        active: page.converts
        visible: active
        Layout.fillWidth: true
        Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
        Layout.minimumHeight: item ? item.Layout.minimumHeight : 0
        sourceComponent: FileField {
            objectName: "adjust_geoid"
            label: "Geoid file:"
            hint: "tgm2017.gtx"
            show_browse: true
            field_text: page.ui.adjust_geoid
            onEdited: text => page.ui.adjust_geoid = text
            onBrowse_clicked: page.ui.pick_path("h-geoid")
        }
    }
    Loader {
        objectName: "adjust_row2_part"
        active: page.converts
        visible: active
        Layout.fillWidth: true
        Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
        Layout.minimumHeight: item ? item.Layout.minimumHeight : 0
        sourceComponent: FileField {
            objectName: "adjust_crs"
            label: "Projection:"
            hint: "EPSG:32647, ldp:Rayong, or a PROJ string"
            show_browse: true
            field_text: page.ui.adjust_crs
            onEdited: text => page.ui.adjust_crs = text
            onBrowse_clicked: page.ui.pick_path("h-crs")
        }
    }
    Loader {
        objectName: "adjust_row3_part"
        active: !page.converts
        visible: active
        Layout.fillWidth: true
        Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
        Layout.minimumHeight: item ? item.Layout.minimumHeight : 0
        sourceComponent: FileField {
            objectName: "adjust_shift"
            label: "Shift (m):"
            hint: "e.g. 2.5, or -2.5 to subtract -- the amount to add to every height"
            field_text: page.ui.adjust_shift
            onEdited: text => page.ui.adjust_shift = text
        }
    }
    FileField {
        objectName: "adjust_input"
        Layout.fillWidth: true
        label: "Point cloud:"
        hint: "input .las / .laz"
        show_browse: true
        field_text: page.ui.adjust_input
        onEdited: text => page.ui.adjust_input = text
        onBrowse_clicked: page.ui.pick_path("h-input")
    }
    FileField {
        objectName: "adjust_output"
        Layout.fillWidth: true
        label: "Output:"
        hint: "output .laz (compressed - smaller and faster)"
        show_browse: true
        field_text: page.ui.adjust_output
        onEdited: text => page.ui.adjust_output = text
        onBrowse_clicked: page.ui.pick_path("h-output")
    }
    Loader {
        objectName: "adjust_row4_part"
        active: page.converts
        visible: active
        Layout.fillWidth: true
        Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
        Layout.minimumHeight: item ? item.Layout.minimumHeight : 0
        // The check box stands where the line edits above begin.
        sourceComponent: RowLayout {
            objectName: "adjust_keep_outside_row"
            spacing: 8
            Item {
                objectName: "adjust_keep_outside_indent"
                Layout.fillHeight: true
                Layout.minimumWidth: 128
                Layout.preferredWidth: 128
                Layout.maximumWidth: 128
            }
            FerloCheckBox {
                objectName: "adjust_keep_outside"
                Layout.fillWidth: true
                text: "Keep points outside the geoid grid (unchanged)"
                checked: page.ui.adjust_keep_outside
                onToggled: page.ui.adjust_keep_outside = checked
            }
        }
    }
}
