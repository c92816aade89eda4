import QtQuick
import QtQuick.Layouts
import Ferlo

// A field's caption in the 128 px column of a form row: right-aligned, vertically centred.
Text {
    Layout.minimumWidth: 128
    Layout.preferredWidth: 128
    Layout.maximumWidth: 128
    Layout.fillHeight: true
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignRight
    verticalAlignment: Text.AlignVCenter
    color: Theme.foreground
    Accessible.name: text
}
