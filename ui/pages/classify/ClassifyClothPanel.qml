import QtQuick
import Ferlo

// Stands for the option panel until its fields are built: the panel's place and height.
PanelPlaceholder {
    property MainWindowState ui
    objectName: "ClassifyClothPanel"
    title: "ClassifyClothPanel"
    implicitHeight: 32
}
