import QtQuick
import Ferlo

// How far below the ground a point lies to be noise, and the class it then gets.
OptionRow {
    required property MainWindowState ui

    objectName: "ClassifyNoisePanel"

    OptionLabel {
        objectName: "ClassifyNoiseDepthLabel"
        text: "Below by more than"
    }
    OptionField {
        objectName: "ClassifyNoiseDepthField"
        fieldWidth: 70
        placeholderText: "metres"
        field_text: ui.classify_noise_depth
        onEdited: text => ui.classify_noise_depth = text
    }
    OptionLabel {
        objectName: "ClassifyNoiseClassLabel"
        text: "Class"
    }
    OptionField {
        objectName: "ClassifyNoiseClassField"
        fieldWidth: 80
        placeholderText: "noise, or 7"
        field_text: ui.classify_noise_class
        onEdited: text => ui.classify_noise_class = text
    }
    RowFiller {}
}
