import QtQuick
import Ferlo

// The height above the ground from which a point stands over a tall object.
OptionRow {
    required property MainWindowState ui

    objectName: "ClassifyTallObjectsPanel"

    OptionLabel {
        objectName: "ClassifyTallerThanLabel"
        text: "Taller than:"
    }
    OptionField {
        objectName: "ClassifyTallerThanField"
        fieldWidth: 80
        placeholderText: "metres"
        field_text: ui.classify_taller_than
        onEdited: text => ui.classify_taller_than = text
    }
    RowFiller {}
}
