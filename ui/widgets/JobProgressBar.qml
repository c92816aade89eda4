import QtQuick
import QtQuick.Controls.Basic
import Ferlo

// The job's progress, 220 x 20 px at the top of the bottom bar: the fill is the value held to
// 0..1 times the bar's width.
ProgressBar {
    id: bar
    required property MainWindowState ui

    from: 0
    to: 1
    // Below 0 (or not a number) is empty, above 1 full.
    value: ui.progress > 0 ? Math.min(ui.progress, 1) : 0
    implicitWidth: 220
    implicitHeight: 20
    Accessible.role: Accessible.ProgressBar

    background: Rectangle {
        radius: 3
        color: bar.palette.midlight
        border.width: 1
        border.color: bar.palette.mid
    }
    contentItem: Item {
        Rectangle {
            objectName: "progress_fill"
            width: bar.visualPosition * parent.width
            height: parent.height
            radius: 3
            color: Theme.accent
        }
    }
}
