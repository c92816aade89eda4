import Ferlo

// How far below its neighbours a lone low point lies before it is lifted.
OptionField {
    required property MainWindowState ui

    objectName: "ClassifyDeeperThanField"
    fieldWidth: 80
    placeholderText: "metres"
    field_text: ui.classify_deeper_than
    onEdited: text => ui.classify_deeper_than = text
}
