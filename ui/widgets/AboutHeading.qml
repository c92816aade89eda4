import QtQuick
import QtQuick.Layouts
import Ferlo

// A bold one-line heading of the About dialog.
Text {
    Layout.fillWidth: true
    textFormat: Text.PlainText
    font.weight: Font.Bold
    color: Theme.foreground
    elide: Text.ElideRight
    Accessible.name: text
}
