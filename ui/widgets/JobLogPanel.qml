import QtQuick
import QtQuick.Controls.Basic
import Ferlo

// The job log under the tool pages: a group box titled "Log" over a read-only view of
// `log_text`. Lines never wrap; a long one scrolls sideways. Nothing here follows or sets the
// view's scroll position, so a new panel starts at the top of the log.
GroupBox {
    id: panel
    required property MainWindowState ui

    title: "Log"
    // 16 px above the heading, 8 between it and the log, 8 below the log.
    topPadding: 16 + (label ? label.implicitHeight : 0) + 8
    bottomPadding: 8
    leftPadding: 8
    rightPadding: 8
    Accessible.name: title

    label: Text {
        objectName: "JobLogNote"
        x: panel.leftPadding
        y: 16
        width: panel.availableWidth
        text: panel.title
        textFormat: Text.PlainText
        font.weight: Font.DemiBold
        color: Theme.foreground
        elide: Text.ElideRight
    }

    ScrollView {
        objectName: "log_view"
        anchors.fill: parent
        clip: true
        // The text view builds its drawing only for the part of the log in view, and Qt 6.4
        // does not build it again when the view grows (a taller panel on another tab, a taller
        // window): the lines below the old view would stay blank until the log is scrolled. So
        // a view of a new size asks for a new drawing; the scroll position stays as it is.
        onWidthChanged: logText.update()
        onHeightChanged: logText.update()
        TextArea {
            id: logText
            objectName: "log_text"
            text: panel.ui.log_text
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.NoWrap
        }
    }
}
