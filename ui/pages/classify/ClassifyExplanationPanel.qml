import QtQuick
import QtQuick.Layouts
import Ferlo

// What the classification does and what it leaves alone: four grey paragraphs under the
// expander. Each is exactly as tall as its text wrapped at the page's width (no floor of rows
// that would leave a blank band under a paragraph that wraps into fewer lines), so a narrow
// window makes the panel taller and the page scrolls to show all of it.
ColumnLayout {
    objectName: "ClassifyExplanationPanel"
    spacing: 8

    NoteText {
        objectName: "classify_explanation_cloth"
        Layout.minimumHeight: Math.ceil(implicitHeight)
        text: "A cloth is dropped onto the upside-down cloud and comes to rest on the lowest points; whatever lies within the distance above of it is written as ground (class 2). Points are never moved or removed, and only the class changes. A roof wider than the cloth can bridge sags onto it and is taken for ground - a stiffer terrain setting or a coarser spacing helps. A file that already has ground marked keeps those labels unless Other points is set to Reset."
    }
    NoteText {
        objectName: "classify_explanation_noise"
        Layout.minimumHeight: Math.ceil(implicitHeight)
        text: "Noise: one return from below the ground would hold the cloth up around it, so withheld points and the ignored classes are kept out of the surface and left alone, and a lone low point is lifted. If the cloth has not settled after the iterations, nothing is written rather than leaving some terrain out of the ground without a sign."
    }
    NoteText {
        objectName: "classify_explanation_vegetation"
        Layout.minimumHeight: Math.ceil(implicitHeight)
        text: "Vegetation: bands everything left of the non-ground points into low, medium and high classes by height above the cloth, in place of Other points - low below the first height, high above the second. Many point-cloud tools' own scheme uses 0.25 m for the low/medium boundary where this defaults to 0.5 m."
    }
    NoteText {
        objectName: "classify_explanation_buildings"
        Layout.minimumHeight: Math.ceil(implicitHeight)
        text: "Buildings: looks for flat, building-sized patches among the non-ground points, by fitting a plane over a grid of the given cell size and keeping connected groups of flat cells at least the given area. Only points at least the given height above the cloth can flag a cell, since flatness alone does not tell a roof from a flat clearing just outside the ground threshold. Tried before Vegetation, so a flat roof is not banded as high vegetation. These defaults are not yet validated against real data the way the cloth's own threshold is."
    }
}
