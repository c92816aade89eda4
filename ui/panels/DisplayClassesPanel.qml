import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ferlo

// The "Display classes" panel over the 3D View page: which classes the view draws, one row per
// element of the window's class list, with "All on", "All off" and "Invert". The viewer
// rewrites the list's elements in place, so the rows stay and only show their new state. The
// window places the panel.
Rectangle {
    id: panel
    required property MainWindowState ui

    // The width that holds the widest row whole beside the scroll bar, at whatever font the
    // platform gives: each row is its name's width and 54 px, the panel's margins 10 px a side.
    readonly property int neededWidth: Math.ceil(names.implicitWidth) + 54 + 20 + Math.ceil(bar.width)

    color: Theme.window
    border.width: 1
    border.color: Theme.border
    radius: 4

    // Presses on the padding or between rows stop here instead of reaching the picture.
    MouseArea {
        objectName: "display_classes_touch"
        anchors.fill: parent
    }
    // Every row's name, measured and never seen: the list makes only the rows it shows.
    Column {
        id: names
        opacity: 0
        enabled: false
        Repeater {
            model: panel.ui.display_class_rows
            delegate: Text {
                required property var model
                text: model.name
                textFormat: Text.PlainText
                Accessible.ignored: true
            }
        }
    }
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: false
            spacing: 6
            Text {
                objectName: "display_classes_title"
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: "Display classes"
                textFormat: Text.PlainText
                font.weight: Font.Bold
                verticalAlignment: Text.AlignVCenter
                color: Theme.foreground
                Accessible.name: text
            }
            FerloButton {
                objectName: "display_classes_close"
                Layout.minimumWidth: 32
                Layout.maximumWidth: 32
                Layout.preferredWidth: 32
                text: "x"
                onClicked: panel.ui.display_classes_shown = false
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: false
            spacing: 6
            FerloButton {
                objectName: "classes_all_on"
                Layout.fillWidth: true
                text: "All on"
                onClicked: panel.ui.view_tab_on_class_preset(0)
            }
            FerloButton {
                objectName: "classes_all_off"
                Layout.fillWidth: true
                text: "All off"
                onClicked: panel.ui.view_tab_on_class_preset(1)
            }
            FerloButton {
                objectName: "classes_invert"
                Layout.fillWidth: true
                text: "Invert"
                onClicked: panel.ui.view_tab_on_class_preset(2)
            }
        }
        ListView {
            id: list
            objectName: "display_classes_list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 50
            Layout.minimumHeight: 50
            clip: true
            // Rows are clicked, not dragged; the wheel and the scroll bar scroll.
            interactive: false
            boundsBehavior: Flickable.StopAtBounds
            model: panel.ui.display_class_rows
            Accessible.role: Accessible.List

            ScrollBar.vertical: ScrollBar {
                id: bar
                objectName: "display_classes_scroll_bar"
                policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            WheelHandler {
                onWheel: function (event) {
                    const dy = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * 72
                    const bottom = Math.max(0, list.contentHeight - list.height)
                    list.contentY = Math.max(0, Math.min(bottom, list.contentY - dy))
                }
            }
            delegate: DisplayClassRow {
                required property int index
                required property var model
                objectName: "DisplayClassRow"
                ui: panel.ui
                // The rows end where the scroll bar begins, so that it covers no swatch.
                width: ListView.view ? ListView.view.width - (bar.visible ? bar.width : 0) : 0
                classRow: index
                className: model.name
                classColour: model.color
                classShown: model.visible
            }
        }
    }
}
