import QtQuick
import QtQuick.Layouts
import Ferlo

// The progressive TIN's three values, on the row under the Method row: the structure size,
// the iteration angle and the step height. The three fields share the row's width equally.
RowLayout {
    required property MainWindowState ui

    objectName: "ClassifyTinPanel"
    spacing: 8

    FormLabel {
        objectName: "classify_structure_size_label"
        text: "Structure (m):"
    }
    FerloTextField {
        objectName: "classify_structure_size"
        Layout.fillHeight: true
        placeholderText: "metres"
        field_text: ui.classify_structure_size
        onEdited: text => ui.classify_structure_size = text
    }
    AutoLabel {
        objectName: "classify_iteration_angle_label"
        text: "Angle (deg):"
        horizontalAlignment: Text.AlignRight
    }
    FerloTextField {
        objectName: "classify_iteration_angle"
        Layout.fillHeight: true
        placeholderText: "degrees"
        field_text: ui.classify_iteration_angle
        onEdited: text => ui.classify_iteration_angle = text
    }
    AutoLabel {
        objectName: "classify_step_height_label"
        text: "Step (m):"
        horizontalAlignment: Text.AlignRight
    }
    FerloTextField {
        objectName: "classify_step_height"
        Layout.fillHeight: true
        placeholderText: "metres"
        field_text: ui.classify_step_height
        onEdited: text => ui.classify_step_height = text
    }
}
