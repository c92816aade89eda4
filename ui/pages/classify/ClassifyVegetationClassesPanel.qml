import QtQuick
import Ferlo

// The classes the three vegetation bands write, by name or number. The three fields are one
// width, at least 130 px and enough to show the longest default name whole.
OptionRow {
    required property MainWindowState ui

    objectName: "ClassifyVegetationClassesPanel"

    OptionLabel {
        objectName: "classify_low_vegetation_class_label"
        text: "Low:"
    }
    OptionField {
        objectName: "classify_low_vegetation_class"
        fieldWidth: 130
        fitText: "medium vegetation"
        field_text: ui.classify_low_vegetation_class
        onEdited: text => ui.classify_low_vegetation_class = text
    }
    OptionLabel {
        objectName: "classify_medium_vegetation_class_label"
        text: "Medium:"
    }
    OptionField {
        objectName: "classify_medium_vegetation_class"
        fieldWidth: 130
        fitText: "medium vegetation"
        field_text: ui.classify_medium_vegetation_class
        onEdited: text => ui.classify_medium_vegetation_class = text
    }
    OptionLabel {
        objectName: "classify_high_vegetation_class_label"
        text: "High:"
    }
    OptionField {
        objectName: "classify_high_vegetation_class"
        fieldWidth: 130
        fitText: "medium vegetation"
        field_text: ui.classify_high_vegetation_class
        onEdited: text => ui.classify_high_vegetation_class = text
    }
    RowFiller {}
}
