import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ferlo

// The main window. Everything it shows is a property of `ui`; its buttons invoke `ui`'s
// callbacks. A plain column for now: the framed page area over the bottom bar.
Window {
    id: win
    required property MainWindowState ui

    title: "Ferlo"
    width: 860
    height: 560
    color: Theme.window

    readonly property string gearIcon: "data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='black' stroke-width='1.9' stroke-linecap='round' stroke-linejoin='round'><circle cx='12' cy='12' r='3'/><path d='M12 2.5v2.6M12 18.9v2.6M2.5 12h2.6M18.9 12h2.6M5.3 5.3l1.8 1.8M16.9 16.9l1.8 1.8M5.3 18.7l1.8-1.8M16.9 7.1l1.8-1.8'/><circle cx='12' cy='12' r='6.6'/></svg>"
    readonly property string infoIcon: "data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='black' stroke-width='1.9' stroke-linecap='round' stroke-linejoin='round'><circle cx='12' cy='12' r='9.5'/><circle cx='12' cy='7.6' r='1.1' fill='black' stroke='none'/><path d='M12 11v6.2'/></svg>"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: win.ui.window_padding
        spacing: win.ui.window_spacing

        Rectangle {
            objectName: "page_area"
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 6
            border.width: 1
            border.color: Theme.border
            color: Theme.frameFill
        }

        RowLayout {
            objectName: "bottom_bar"
            Layout.fillWidth: true
            // Its cells fill its height; the bar itself keeps to the buttons' 32 px.
            Layout.fillHeight: false
            Layout.preferredHeight: 32
            spacing: 8

            FerloButton {
                objectName: "open_settings"
                Layout.preferredWidth: 40
                icon.source: win.gearIcon
                icon.width: 24
                icon.height: 24
                icon.color: palette.buttonText
                onClicked: win.ui.open_settings()
            }
            FerloButton {
                objectName: "show_about"
                Layout.preferredWidth: 40
                icon.source: win.infoIcon
                icon.width: 24
                icon.height: 24
                icon.color: palette.buttonText
                onClicked: win.ui.show_about()
            }
            Text {
                objectName: "status_text"
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: win.ui.status_text
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                color: Theme.foreground
                Accessible.name: text
            }
            FerloButton {
                objectName: "quit_app"
                Layout.preferredWidth: 96
                text: "Close"
                enabled: !win.ui.job_running
                onClicked: win.ui.quit_app()
            }
        }
    }
}
