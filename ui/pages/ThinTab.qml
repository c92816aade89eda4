import QtQuick
import QtQuick.Layouts
import Ferlo

// The Thin Points page: the preset, the method with its parameter row, the keep rule, the class
// filter, what becomes of thinned points, the two paths, the CSV header option and a note on the
// chosen method. Every value is a window property. The nine conditional rows are made while
// the form calls for them and dropped when it stops; a row made again shows the stored values.
ScrollingPage {
    id: page

    readonly property int method: page.ui ? page.ui.thin_method : 0
    readonly property int keep: page.ui ? page.ui.thin_keep : 0
    readonly property int fromClass: page.ui ? page.ui.thin_from_class : 0
    readonly property int menuCount: page.ui ? page.ui.thin_class_menu.length : 0

    RowLayout {
        objectName: "thin_preset_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        FormLabel {
            objectName: "thin_preset_label"
            text: "Preset:"
        }
        FerloComboBox {
            objectName: "thin_preset"
            Layout.fillHeight: true
            model: ["Custom (the fields below)", "Civil3D surface - ground, 3D grid 2.5 m"]
            choice: page.ui.thin_preset
            onActivated: index => page.ui.apply_thin_preset(index)
        }
    }
    RowLayout {
        objectName: "thin_method_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        FormLabel {
            objectName: "thin_method_label"
            text: "Method:"
        }
        FerloComboBox {
            objectName: "thin_method"
            Layout.fillHeight: true
            model: ["By density - distance and dz", "2D grid - one point per square cell",
                "3D grid - one point per cubic cell", "Points per square metre (2D grid)",
                "By order - keep every Nth point"]
            choice: page.ui.thin_method
            onActivated: index => page.ui.thin_method = index
        }
    }
    Loader {
        objectName: "ThinRow1"
        active: page.method === 0
        visible: active
        Layout.fillWidth: true
        sourceComponent: RowLayout {
            spacing: 8
            FormLabel {
                objectName: "thin_distance_label"
                text: "Distance <"
            }
            FerloTextField {
                objectName: "thin_distance"
                Layout.fillHeight: true
                placeholderText: "metres, e.g. 4.0"
                field_text: page.ui.thin_distance
                onEdited: text => page.ui.thin_distance = text
            }
            AutoLabel {
                objectName: "thin_dz_label"
                text: "Dz <"
            }
            FerloTextField {
                objectName: "thin_dz"
                Layout.fillHeight: true
                placeholderText: "metres, e.g. 0.25"
                field_text: page.ui.thin_dz
                onEdited: text => page.ui.thin_dz = text
            }
        }
    }
    Loader {
        objectName: "ThinRow2"
        active: page.method === 1 || page.method === 2
        visible: active
        Layout.fillWidth: true
        sourceComponent: FileField {
            objectName: "thin_cell"
            label: "Cell size:"
            hint: "metres, e.g. 0.5"
            field_text: page.ui.thin_cell
            onEdited: text => page.ui.thin_cell = text
        }
    }
    Loader {
        objectName: "ThinRow3"
        active: page.method === 3
        visible: active
        Layout.fillWidth: true
        sourceComponent: FileField {
            objectName: "thin_density"
            label: "Points per m2:"
            hint: "e.g. 4"
            field_text: page.ui.thin_density
            onEdited: text => page.ui.thin_density = text
        }
    }
    Loader {
        objectName: "ThinRow4"
        active: page.method === 4
        visible: active
        Layout.fillWidth: true
        sourceComponent: FileField {
            objectName: "thin_every"
            label: "Keep 1 in:"
            hint: "e.g. 10"
            field_text: page.ui.thin_every
            onEdited: text => page.ui.thin_every = text
        }
    }
    RowLayout {
        objectName: "thin_keep_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        FormLabel {
            objectName: "thin_keep_label"
            text: "Keep:"
        }
        FerloComboBox {
            objectName: "thin_keep"
            Layout.fillHeight: true
            model: ["First point found - one pass", "Lowest point in each cell",
                "Highest point in each cell", "Central point of each cell"]
            choice: page.ui.thin_keep
            onActivated: index => page.ui.thin_keep = index
        }
    }
    // A note row asks for its lines of 18 px and for its wrapped text's height; the layout
    // reads both from the Loader, which holds no constraints of the note's own.
    Loader {
        objectName: "ThinRow5"
        active: page.keep !== 0 && page.method === 4
        visible: active
        Layout.fillWidth: true
        Layout.minimumHeight: 54
        Layout.preferredHeight: item ? Math.ceil(item.implicitHeight) : 0
        sourceComponent: NoteText {
            objectName: "thin_by_order_note"
            rows: 3
            text: "By order has no neighbourhoods, so there is nothing for a keep rule to choose between. Set Keep back to the first point found, or pick a method with cells."
        }
    }
    Loader {
        objectName: "ThinRow6"
        active: page.keep !== 0 && page.method !== 4
        visible: active
        Layout.fillWidth: true
        Layout.minimumHeight: 72
        Layout.preferredHeight: item ? Math.ceil(item.implicitHeight) : 0
        sourceComponent: NoteText {
            objectName: "thin_reads_twice_note"
            rows: 4
            text: "Reads the file twice: a cell has to be complete before its lowest or central point is known. Points are grouped into cells rather than by-density's cylinder, which keeps the vertical term working but is a different partition, so the number of points kept moves - which way depends on the cloud. The log says which grouping ran and how big the cells were."
        }
    }
    RowLayout {
        objectName: "thin_from_class_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        FormLabel {
            objectName: "thin_from_class_label"
            text: "From class:"
        }
        FerloComboBox {
            objectName: "thin_from_class"
            Layout.fillHeight: true
            model: page.ui ? page.ui.thin_class_menu : []
            choice: page.ui.thin_from_class
            onActivated: index => page.ui.thin_from_class = index
        }
    }
    // "Classes:" follows the menu's last entry, "Several classes...", so it reads the menu's
    // length too; an empty menu has no such entry.
    Loader {
        objectName: "ThinRow7"
        active: page.menuCount > 0 && page.fromClass === page.menuCount - 1
        visible: active
        Layout.fillWidth: true
        sourceComponent: FileField {
            objectName: "thin_classes"
            label: "Classes:"
            hint: "ground, building - or 2, 6"
            field_text: page.ui.thin_classes
            onEdited: text => page.ui.thin_classes = text
        }
    }
    Loader {
        objectName: "ThinRow8"
        active: page.fromClass !== 0
        visible: active
        Layout.fillWidth: true
        sourceComponent: RowLayout {
            spacing: 8
            FormLabel {
                objectName: "thin_other_classes_label"
                text: "Other classes:"
            }
            FerloComboBox {
                objectName: "thin_other_classes"
                Layout.fillHeight: true
                model: ["Leave out - keep only the classes above", "Copy through untouched"]
                choice: page.ui.thin_other_classes
                onActivated: index => page.ui.thin_other_classes = index
            }
        }
    }
    RowLayout {
        objectName: "thin_thinned_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        FormLabel {
            objectName: "thin_thinned_label"
            text: "Thinned points:"
        }
        FerloComboBox {
            objectName: "thin_thinned_action"
            Layout.fillHeight: true
            model: ["Delete", "Mark withheld - readers skip them", "Move to class"]
            choice: page.ui.thin_thinned_action
            onActivated: index => page.ui.thin_thinned_action = index
        }
        // The class of "Move to class", sharing the row's room with the list.
        Loader {
            objectName: "ThinRow9"
            active: page.ui.thin_thinned_action === 2
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 160
            Layout.preferredWidth: 160
            sourceComponent: FerloTextField {
                objectName: "thin_to_class"
                placeholderText: "class"
                field_text: page.ui.thin_to_class
                onEdited: text => page.ui.thin_to_class = text
            }
        }
    }
    FileField {
        objectName: "thin_input"
        Layout.fillWidth: true
        label: "Point cloud:"
        hint: "input .las / .laz"
        show_browse: true
        field_text: page.ui.thin_input
        onEdited: text => page.ui.thin_input = text
        onBrowse_clicked: page.ui.pick_path("t-input")
    }
    FileField {
        objectName: "thin_output"
        Layout.fillWidth: true
        label: "Output:"
        hint: "output .laz (compressed - smaller and faster), or .csv for E,N,Z text"
        show_browse: true
        field_text: page.ui.thin_output
        onEdited: text => page.ui.thin_output = text
        onBrowse_clicked: page.ui.pick_path("t-output")
    }
    RowLayout {
        objectName: "thin_csv_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        Item {
            Layout.minimumWidth: 128
            Layout.preferredWidth: 128
            Layout.maximumWidth: 128
        }
        FerloCheckBox {
            objectName: "thin_csv_header"
            Layout.fillWidth: true
            text: "CSV output: first row is a header (E,N,Z)"
            checked: page.ui.thin_csv_header
            onToggled: page.ui.thin_csv_header = checked
        }
    }
    NoteText {
        objectName: "thin_note"
        rows: 3
        text: page.method !== 0
              ? "One point per cell. Cell edges fall where the geometry does not, so a grid thins an edge as hard as it thins a car park - the by-density method exists for that reason."
              : page.keep !== 0
                ? "Distance and Dz still set the size of a neighbourhood, so flat ground thins hard while a kerb or a batter keeps its points - but they now describe a cell rather than a cylinder, and the keep rule chooses within it."
                : "A point goes when a kept point is within Distance horizontally AND within Dz vertically, so flat ground thins hard while a kerb or a batter keeps its points. The first point in each neighbourhood is kept."
    }
}
