import QtQuick
import Ferlo

// Stands for the explanation until its paragraphs are built: its place and height.
PanelPlaceholder {
    objectName: "ClassifyExplanationPanel"
    title: "ClassifyExplanationPanel"
    implicitHeight: 276
}
