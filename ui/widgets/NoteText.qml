import QtQuick
import QtQuick.Layouts
import Ferlo

// The grey explanation under a page's fields: italic, wrapped at its width, never shorter than
// `rows` lines of 18 px, and as tall as its wrapped text where it can be. Text that does not
// fit is cut off, without an ellipsis; assistive technology reads all of it.
Text {
    property int rows: 2

    color: Theme.note
    font.italic: true
    wrapMode: Text.WordWrap
    clip: true
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignLeft
    verticalAlignment: Text.AlignTop
    Layout.fillWidth: true
    Layout.minimumWidth: 0
    Layout.preferredWidth: Math.ceil(implicitWidth)
    Layout.minimumHeight: rows * 18
    Layout.preferredHeight: Math.ceil(implicitHeight)
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
