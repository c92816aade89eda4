import QtQuick
import QtQuick.Layouts
import Ferlo

// A label as wide as its text, rounded up to a whole pixel, vertically centred in its row.
Text {
    readonly property int textWidth: Math.ceil(implicitWidth)
    Layout.minimumWidth: textWidth
    Layout.preferredWidth: textWidth
    Layout.maximumWidth: textWidth
    Layout.fillHeight: true
    textFormat: Text.PlainText
    verticalAlignment: Text.AlignVCenter
    color: Theme.foreground
    Accessible.name: text
}
