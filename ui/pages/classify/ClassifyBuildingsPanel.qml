import QtQuick
import Ferlo

// Building detection, read as a sentence: the cell over which a plane is fitted, how flat a
// cell must be, the least area of a group of flat cells, the least height of the points that
// can flag a cell, and the class building points get.
OptionRow {
    required property MainWindowState ui

    objectName: "ClassifyBuildingsPanel"

    OptionLabel {
        objectName: "ClassifyBuildingCellLabel"
        text: "Cell:"
    }
    OptionField {
        objectName: "ClassifyBuildingCellField"
        fieldWidth: 50
        placeholderText: "metres"
        field_text: ui.classify_building_cell_size
        onEdited: text => ui.classify_building_cell_size = text
    }
    OptionLabel {
        objectName: "ClassifyBuildingFlatLabel"
        text: "Flat within:"
    }
    OptionField {
        objectName: "ClassifyBuildingFlatField"
        fieldWidth: 50
        placeholderText: "metres"
        field_text: ui.classify_building_flatness
        onEdited: text => ui.classify_building_flatness = text
    }
    OptionLabel {
        objectName: "ClassifyBuildingAreaLabel"
        text: "at least:"
    }
    OptionField {
        objectName: "ClassifyBuildingAreaField"
        fieldWidth: 60
        placeholderText: "m2"
        field_text: ui.classify_building_min_area
        onEdited: text => ui.classify_building_min_area = text
    }
    OptionLabel {
        objectName: "ClassifyBuildingHeightLabel"
        text: "above:"
    }
    OptionField {
        objectName: "ClassifyBuildingHeightField"
        fieldWidth: 50
        placeholderText: "metres"
        field_text: ui.classify_building_min_height
        onEdited: text => ui.classify_building_min_height = text
    }
    OptionLabel {
        objectName: "ClassifyBuildingClassLabel"
        text: "Class:"
    }
    OptionField {
        objectName: "ClassifyBuildingClassField"
        fieldWidth: 100
        field_text: ui.classify_building_class
        onEdited: text => ui.classify_building_class = text
    }
    RowFiller {}
}
