import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ferlo

// The 3D View page's toolbar: the page's status line, the five "Keep view:" and five "Go to:"
// buttons of the view slots, and "Edit", "Classes", "Speed test" and "Open". It keeps nothing:
// the status and the slots that hold a view are the window's, and every button flips a window
// flag or invokes a window callback. Only the status cell grows or shrinks with the row; every
// other cell keeps its width, so a long status never pushes the buttons. The cell shows a
// status it holds on one line; a longer one the page shows on a line of its own across the
// toolbar (`statusInCell` false), and the cell stays empty. A status broken in the cell would
// leave its last word, often the unit, alone on a line of its own.
RowLayout {
    id: toolbar
    required property MainWindowState ui
    // Whether the status can be read whole on one line of its cell.
    readonly property bool statusInCell: fit.lineCount <= 1 && fit.contentWidth <= status.width + 0.5

    // A button of the row at its design width, or wider where the platform's font needs more
    // for its whole label.
    component RowButton: FerloButton {
        property int designWidth
        readonly property int wholeWidth: Math.max(designWidth, Math.ceil(implicitContentWidth + leftPadding + rightPadding))
        Layout.minimumWidth: wholeWidth
        Layout.maximumWidth: wholeWidth
        Layout.preferredWidth: wholeWidth
        Layout.fillHeight: true
    }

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
    RowButton {
        objectName: "view_edit"
        designWidth: 80
        text: "Edit"
        onClicked: toolbar.ui.edit_points_shown = !toolbar.ui.edit_points_shown
    }
    RowButton {
        objectName: "view_classes"
        designWidth: 96
        text: "Classes"
        onClicked: toolbar.ui.display_classes_shown = !toolbar.ui.display_classes_shown
    }
    RowButton {
        objectName: "view_speed_test"
        designWidth: 110
        text: "Speed test"
        onClicked: toolbar.ui.view_tab_on_speed_test()
    }
    RowButton {
        objectName: "view_open"
        designWidth: 96
        text: "Open"
        // The path goes as typed: the open trims it.
        onClicked: toolbar.ui.view_tab_on_open(toolbar.ui.view_file)
    }
}
