import QtQuick
import QtQuick.Layouts
import Ferlo

// The cloth's two choices, in the place of the TIN's row: the terrain it is tuned for and how
// strongly it is pulled down. The two drop-downs share the row's width equally.
RowLayout {
    required property MainWindowState ui

    objectName: "ClassifyClothPanel"
    spacing: 8

    FormLabel {
        objectName: "classify_terrain_label"
        text: "Terrain:"
    }
    FerloComboBox {
        objectName: "classify_terrain"
        Layout.fillHeight: true
        model: ["Flat ground with buildings", "Rolling terrain", "Steep slopes"]
        choice: ui.classify_terrain
        onActivated: index => ui.classify_terrain = index
    }
    AutoLabel {
        objectName: "classify_cloth_pull_label"
        text: "Cloth pull:"
        horizontalAlignment: Text.AlignRight
    }
    FerloComboBox {
        objectName: "classify_cloth_pull"
        Layout.fillHeight: true
        model: ["Like most point-cloud tools", "Like the reference implementation"]
        choice: ui.classify_cloth_pull
        onActivated: index => ui.classify_cloth_pull = index
    }
}
