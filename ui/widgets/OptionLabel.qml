import QtQuick
import QtQuick.Layouts
import Ferlo

// A caption in an option row: one line in the palette's foreground colour, vertically centred
// in the row, exactly as wide as its text rounded up to a whole pixel, never cut or wrapped.
Text {
    readonly property int textWidth: Math.ceil(implicitWidth)

    Layout.minimumWidth: textWidth
    Layout.preferredWidth: textWidth
    Layout.maximumWidth: textWidth
    Layout.fillHeight: true
    textFormat: Text.PlainText
    wrapMode: Text.NoWrap
    verticalAlignment: Text.AlignVCenter
    color: Theme.foreground
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
