import Ferlo

// The caption of the lone low points' depth, in the Lift row after its check box.
OptionLabel {
    objectName: "ClassifyDeeperThanLabel"
    text: "Deeper than:"
}
