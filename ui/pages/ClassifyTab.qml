import QtQuick
import QtQuick.Layouts
import Ferlo

// The Classify page: the cloud and the output, a preset with its "Default" button, the method
// with the cloth's three values, seven option boxes and the classes to leave alone, and an
// expander over the explanation. Each option panel exists only while its option is chosen and
// stands right under the row of its box; the two method panels share the place under the
// Method row. Every value is a window property; the page keeps none. Every cell of the column
// is as wide as the content less its margins, and the page is never narrower than its widest
// row needs, so no control lies past its right edge, where no scrolling would reach it.
ScrollingPage {
    id: page

    readonly property bool cloth: ui.classify_method === 1

    FileField {
        objectName: "classify_input"
        Layout.fillWidth: true
        label: "Point cloud:"
        hint: "input .las / .laz"
        show_browse: true
        field_text: page.ui.classify_input
        onEdited: text => page.ui.classify_input = text
        onBrowse_clicked: page.ui.pick_path("cl-input")
    }
    FileField {
        objectName: "classify_output"
        Layout.fillWidth: true
        label: "Output:"
        hint: "output .laz (compressed - smaller and faster)"
        show_browse: true
        field_text: page.ui.classify_output
        onEdited: text => page.ui.classify_output = text
        onBrowse_clicked: page.ui.pick_path("cl-output")
    }
    RowLayout {
        objectName: "classify_preset_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        FormLabel {
            objectName: "classify_preset_label"
            text: "Preset:"
        }
        FerloComboBox {
            objectName: "classify_preset"
            Layout.fillHeight: true
            model: ["Custom (the fields below)", "Default - general ground",
                "Stockpile - ground only, steep sides"]
            choice: page.ui.classify_preset
            // The choice is stored first; the preset is then written from it.
            onActivated: index => {
                page.ui.classify_preset = index
                ClassifyPresets.preset_selected(page.ui)
            }
        }
        FerloButton {
            objectName: "classify_default"
            text: "Default"
            Layout.minimumWidth: 90
            Layout.preferredWidth: 90
            Layout.maximumWidth: 90
            Layout.fillHeight: true
            onClicked: ClassifyPresets.default_clicked(page.ui)
        }
    }
    RowLayout {
        objectName: "classify_method_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        FormLabel {
            objectName: "classify_method_label"
            text: "Method:"
        }
        FerloComboBox {
            objectName: "classify_method"
            Layout.fillHeight: true
            model: ["Progressive TIN - follows ramps and terraces", "Cloth simulation (CSF)"]
            choice: page.ui.classify_method
            onActivated: index => page.ui.classify_method = index
        }
    }
    Loader {
        objectName: "classify_tin_place"
        active: page.ui.classify_method === 0
        visible: active
        Layout.fillWidth: true
        Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
        sourceComponent: ClassifyTinPanel { ui: page.ui }
    }
    Loader {
        objectName: "classify_cloth_place"
        active: page.cloth
        visible: active
        Layout.fillWidth: true
        Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
        sourceComponent: ClassifyClothPanel { ui: page.ui }
    }
    // Three captions and three fields: the fields give up width, down to 80 px each, to keep
    // the row inside the page (at 860 px they would need 15 px more than there is).
    RowLayout {
        objectName: "classify_cloth_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        FormLabel {
            objectName: "classify_cloth_spacing_label"
            text: "Cloth spacing:"
        }
        FerloTextField {
            objectName: "classify_cloth_spacing"
            Layout.fillHeight: true
            Layout.minimumWidth: 80
            placeholderText: "metres"
            field_text: page.ui.classify_cloth_spacing
            onEdited: text => page.ui.classify_cloth_spacing = text
        }
        AutoLabel {
            objectName: "classify_ground_within_label"
            text: "Ground within:"
            horizontalAlignment: Text.AlignRight
        }
        FerloTextField {
            objectName: "classify_ground_within"
            Layout.fillHeight: true
            Layout.minimumWidth: 80
            placeholderText: "metres"
            field_text: page.ui.classify_ground_within
            onEdited: text => page.ui.classify_ground_within = text
        }
        AutoLabel {
            objectName: "classify_max_iterations_label"
            text: "Max iterations:"
            horizontalAlignment: Text.AlignRight
        }
        FerloTextField {
            objectName: "classify_max_iterations"
            Layout.fillHeight: true
            Layout.minimumWidth: 80
            enabled: page.cloth
            placeholderText: "500"
            field_text: page.ui.classify_max_iterations
            onEdited: text => page.ui.classify_max_iterations = text
        }
    }
    CheckBoxRow {
        objectName: "classify_check_row_1"
        CheckBoxSlot {
            FerloCheckBox {
                objectName: "classify_slope_processing"
                height: parent.height
                enabled: page.cloth
                text: "Slope processing - for steep terrain"
                checked: page.ui.classify_slope_processing
                onToggled: page.ui.classify_slope_processing = checked
            }
        }
        FerloCheckBox {
            objectName: "classify_only_unclassified"
            Layout.fillHeight: true
            text: "Only change points still unclassified"
            checked: page.ui.classify_only_unclassified
            onToggled: page.ui.classify_only_unclassified = checked
        }
        RowFiller {}
    }
    CheckBoxRow {
        objectName: "classify_check_row_2"
        CheckBoxSlot {
            FerloCheckBox {
                objectName: "classify_lift_low_points"
                height: parent.height
                text: "Lift lone low points before the ground is built"
                checked: page.ui.classify_lift_low_points
                onToggled: page.ui.classify_lift_low_points = checked
            }
        }
        Loader {
            objectName: "classify_deeper_than_label_place"
            active: page.ui.classify_lift_low_points
            visible: active
            Layout.fillHeight: true
            Layout.minimumWidth: item ? item.textWidth : 0
            Layout.preferredWidth: item ? item.textWidth : 0
            Layout.maximumWidth: item ? item.textWidth : 0
            sourceComponent: ClassifyDeeperThanLabel {}
        }
        Loader {
            objectName: "classify_deeper_than_field_place"
            active: page.ui.classify_lift_low_points
            visible: active
            Layout.minimumWidth: 80
            Layout.preferredWidth: 80
            Layout.maximumWidth: 80
            Layout.fillHeight: true
            sourceComponent: ClassifyDeeperThanField { ui: page.ui }
        }
        RowFiller {}
    }
    CheckBoxRow {
        objectName: "classify_check_row_3"
        CheckBoxSlot {
            FerloCheckBox {
                objectName: "classify_tall_objects"
                height: parent.height
                text: "Not ground under tall objects (vehicles, containers)"
                checked: page.ui.classify_tall_objects
                onToggled: page.ui.classify_tall_objects = checked
            }
        }
        FerloCheckBox {
            objectName: "classify_noise"
            Layout.fillHeight: true
            text: "Mark points far below the ground as noise"
            checked: page.ui.classify_noise
            onToggled: page.ui.classify_noise = checked
        }
        RowFiller {}
    }
    Loader {
        objectName: "classify_tall_objects_place"
        active: page.ui.classify_tall_objects
        visible: active
        Layout.fillWidth: true
        Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
        sourceComponent: ClassifyTallObjectsPanel { ui: page.ui }
    }
    Loader {
        objectName: "classify_noise_place"
        active: page.ui.classify_noise
        visible: active
        Layout.fillWidth: true
        Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
        sourceComponent: ClassifyNoisePanel { ui: page.ui }
    }
    CheckBoxRow {
        objectName: "classify_check_row_4"
        CheckBoxSlot {
            FerloCheckBox {
                objectName: "classify_buildings"
                height: parent.height
                text: "Detect buildings among what is left, by flatness"
                checked: page.ui.classify_buildings
                onToggled: page.ui.classify_buildings = checked
            }
        }
        FerloCheckBox {
            objectName: "classify_vegetation"
            Layout.fillHeight: true
            text: "Band what is left into vegetation by height"
            checked: page.ui.classify_vegetation
            onToggled: page.ui.classify_vegetation = checked
        }
        RowFiller {}
    }
    Loader {
        objectName: "classify_buildings_place"
        active: page.ui.classify_buildings
        visible: active
        Layout.fillWidth: true
        Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
        sourceComponent: ClassifyBuildingsPanel { ui: page.ui }
    }
    Loader {
        objectName: "classify_vegetation_place"
        active: page.ui.classify_vegetation
        visible: active
        Layout.fillWidth: true
        Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
        sourceComponent: ClassifyVegetationPanel { ui: page.ui }
    }
    Loader {
        objectName: "classify_vegetation_classes_place"
        active: page.ui.classify_vegetation
        visible: active
        Layout.fillWidth: true
        Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
        sourceComponent: ClassifyVegetationClassesPanel { ui: page.ui }
    }
    RowLayout {
        objectName: "classify_classes_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        FormLabel {
            objectName: "classify_ignore_classes_label"
            text: "Ignore classes:"
        }
        FerloTextField {
            objectName: "classify_ignore_classes"
            Layout.fillHeight: true
            placeholderText: "none"
            field_text: page.ui.classify_ignore_classes
            onEdited: text => page.ui.classify_ignore_classes = text
        }
        AutoLabel {
            objectName: "classify_other_points_label"
            text: "Other points:"
            horizontalAlignment: Text.AlignRight
        }
        FerloComboBox {
            objectName: "classify_other_points"
            Layout.fillHeight: true
            model: ["Leave their class as it is", "Reset to unclassified (1)"]
            choice: page.ui.classify_other_points
            onActivated: index => page.ui.classify_other_points = index
        }
    }
    ClassifyExplanationToggle {
        id: toggle
        objectName: "ClassifyExplanationToggle"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.minimumHeight: 26
        Layout.preferredHeight: 26
        Layout.maximumHeight: 26
        expanded_text: "Hide this explanation"
        collapsed_text: "How this works, and what it leaves alone"
        // Linked both ways: the toggle's click writes the window's flag, and the flag, however
        // it changes, sets the toggle.
        onExpandedChanged: page.ui.classify_explanation_shown = expanded
        Binding {
            target: toggle
            property: "expanded"
            value: page.ui.classify_explanation_shown
        }
    }
    Loader {
        objectName: "classify_explanation_place"
        active: page.ui.classify_explanation_shown
        visible: active
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        sourceComponent: ClassifyExplanationPanel {}
    }
}
