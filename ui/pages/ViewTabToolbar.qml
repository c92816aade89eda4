import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ferlo

// The 3D View page's toolbar: the page's status line, the five "Keep view:" and five "Go to:"
// buttons of the view slots, and "Edit", "Classes", "Speed test" and "Open". It keeps nothing:
// the status and the slots that hold a view are the window's, and every button flips a window
// flag or invokes a window callback. Only the status cell grows or shrinks with the row; every
// other cell keeps its width, so a long status never pushes the buttons. The cell shows a
// status it holds in at most three lines with every word whole; a longer one the page shows on
// a line of its own across the toolbar (`statusInCell` false), and the cell stays empty.
RowLayout {
    id: toolbar
    required property MainWindowState ui
    // Whether the status can be read whole in its cell.
    readonly property bool statusInCell: fit.lineCount <= 3 && fit.contentWidth <= status.width + 0.5

    spacing: 8

    Text {
        id: status
        objectName: "view_status_text"
        Layout.leftMargin: 6
        Layout.fillWidth: true
        Layout.fillHeight: true
        // An empty status takes no room; a long one gives way down to an ellipsis's width. Both
        // are measured on the status itself, not on what is shown of it, so where the status is
        // shown never moves a cell.
        Layout.minimumWidth: Math.ceil(Math.min(metrics.advanceWidth(toolbar.ui.view_status),
                                                metrics.advanceWidth("\u2026")))
        Layout.preferredWidth: Math.ceil(metrics.advanceWidth(toolbar.ui.view_status))
        text: toolbar.statusInCell ? toolbar.ui.view_status : ""
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
        color: Theme.foreground
        // Assistive technology reads the status here, wherever it is drawn.
        Accessible.name: toolbar.ui.view_status
        FontMetrics {
            id: metrics
            font: status.font
        }
        // The status wrapped at the cell's width: measured, never drawn.
        Text {
            id: fit
            visible: false
            width: status.width
            font: status.font
            text: toolbar.ui.view_status
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
        }
    }
    Text {
        objectName: "keep_view_label"
        Layout.fillHeight: true
        Layout.minimumWidth: Math.ceil(implicitWidth)
        Layout.preferredWidth: Math.ceil(implicitWidth)
        text: "Keep view:"
        textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter
        color: Theme.foreground
        Accessible.name: text
    }
    // ViewToolbarButtonA: keeps the camera in slot index + 1.
    Repeater {
        objectName: "keep_view_buttons"
        model: 5
        delegate: FerloButton {
            required property int index
            objectName: "keep_view_" + (index + 1)
            Layout.minimumWidth: 34
            Layout.maximumWidth: 34
            Layout.preferredWidth: 34
            Layout.fillHeight: true
            text: String(index + 1)
            onClicked: toolbar.ui.view_tab_on_view_slot(index, true)
        }
    }
    Text {
        objectName: "go_to_view_label"
        Layout.fillHeight: true
        Layout.minimumWidth: Math.ceil(implicitWidth)
        Layout.preferredWidth: Math.ceil(implicitWidth)
        text: "Go to:"
        textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter
        color: Theme.foreground
        Accessible.name: text
    }
    // ViewToolbarButtonB: brings back the view kept in slot index + 1, while there is one.
    Repeater {
        objectName: "go_to_view_buttons"
        model: 5
        delegate: FerloButton {
            required property int index
            objectName: "go_to_view_" + (index + 1)
            Layout.minimumWidth: 34
            Layout.maximumWidth: 34
            Layout.preferredWidth: 34
            Layout.fillHeight: true
            text: String(index + 1)
            enabled: {
                const kept = toolbar.ui.view_slots_kept.values
                return index < kept.length && kept[index]
            }
            onClicked: toolbar.ui.view_tab_on_view_slot(index, false)
        }
    }
    FerloButton {
        objectName: "view_edit"
        Layout.minimumWidth: 80
        Layout.maximumWidth: 80
        Layout.preferredWidth: 80
        Layout.fillHeight: true
        text: "Edit"
        onClicked: toolbar.ui.edit_points_shown = !toolbar.ui.edit_points_shown
    }
    FerloButton {
        objectName: "view_classes"
        Layout.minimumWidth: 96
        Layout.maximumWidth: 96
        Layout.preferredWidth: 96
        Layout.fillHeight: true
        text: "Classes"
        onClicked: toolbar.ui.display_classes_shown = !toolbar.ui.display_classes_shown
    }
    FerloButton {
        objectName: "view_speed_test"
        Layout.minimumWidth: 110
        Layout.maximumWidth: 110
        Layout.preferredWidth: 110
        Layout.fillHeight: true
        text: "Speed test"
        onClicked: toolbar.ui.view_tab_on_speed_test()
    }
    FerloButton {
        objectName: "view_open"
        Layout.minimumWidth: 96
        Layout.maximumWidth: 96
        Layout.preferredWidth: 96
        Layout.fillHeight: true
        text: "Open"
        // The path goes as typed: the open trims it.
        onClicked: toolbar.ui.view_tab_on_open(toolbar.ui.view_file)
    }
}
