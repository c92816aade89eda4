import QtQuick
import Ferlo

// Stands for the "Deeper than:" caption until the option cells are built.
PanelPlaceholder {
    objectName: "ClassifyDeeperThanLabel"
    title: "Deeper than:"
    implicitWidth: 100
    implicitHeight: 32
}
