import QtQuick
import Ferlo

// The line under a scrolling page while more of it lies below the visible part.
Text {
    text: "\u25bc  more settings below - scroll down"
    textFormat: Text.PlainText
    font.pixelSize: 12
    font.weight: Font.Bold
    color: Theme.accent
    horizontalAlignment: Text.AlignHCenter
    Accessible.name: text
}
