import QtQuick
import Ferlo

// The two heights above the ground that band what is left into low, medium and high
// vegetation: the low/medium boundary, then the medium/high one.
OptionRow {
    required property MainWindowState ui

    objectName: "ClassifyVegetationPanel"

    OptionLabel {
        objectName: "ClassifyVegetationLowLabel"
        text: "Low below:"
    }
    OptionField {
        objectName: "ClassifyVegetationLowField"
        fieldWidth: 60
        placeholderText: "metres"
        field_text: ui.classify_low_medium_height
        onEdited: text => ui.classify_low_medium_height = text
    }
    OptionLabel {
        objectName: "ClassifyVegetationHighLabel"
        text: "high below:"
    }
    OptionField {
        objectName: "ClassifyVegetationHighField"
        fieldWidth: 60
        placeholderText: "metres"
        field_text: ui.classify_medium_high_height
        onEdited: text => ui.classify_medium_high_height = text
    }
    RowFiller {}
}
