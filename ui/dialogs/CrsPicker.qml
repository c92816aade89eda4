import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ferlo

// The CRS picker over the whole window: a dimmed backdrop whose click closes it, and a centred
// panel, 90 % of the window wide and 80 % high, with the title, the search field, the list of
// matching entries and two buttons. Every edit of the search field stores the text first and
// then asks for the matching lines, so the list always answers the stored text; a click on a
// row chooses it by its index in that list. The picker adds no keys of its own: Escape does
// nothing, and rows are chosen with the pointer.
Item {
    id: picker
    required property MainWindowState ui
    // The window gives this field the keyboard focus when it makes the picker.
    property Item search_field: query

    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: Theme.backdrop
    }
    MouseArea {
        objectName: "backdrop_touch"
        anchors.fill: parent
        onClicked: picker.ui.close_crs_picker()
    }
    Rectangle {
        id: panel
        objectName: "panel"
        width: 0.9 * picker.width
        height: 0.8 * picker.height
        x: (picker.width - width) / 2
        y: (picker.height - height) / 2
        color: Theme.window
        border.width: 1
        border.color: Theme.border
        radius: 4

        // Clicks on the panel's empty parts stop here, so they do not close the picker.
        MouseArea {
            objectName: "panel_touch"
            anchors.fill: parent
        }
        ColumnLayout {
            x: 14
            y: 14
            width: panel.width - 28
            height: panel.height - 28
            spacing: 8

            Text {
                objectName: "crs_picker_title"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.ceil(implicitHeight)
                text: picker.ui.crs_picker_title
                textFormat: Text.PlainText
                font.weight: Font.Bold
                color: Theme.foreground
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            FerloTextField {
                id: query
                objectName: "crs_picker_query"
                Layout.fillWidth: true
                field_text: picker.ui.crs_picker_query
                placeholderText: "type part of a name - \"indian 19\", \"utm 47\", \"rayong\""
                onEdited: text => {
                    picker.ui.crs_picker_query = text
                    picker.ui.search_crs(text)
                }
            }
            ListView {
                id: results
                objectName: "crs_picker_results"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: picker.ui.crs_picker_results
                ScrollBar.vertical: ScrollBar {}
                Accessible.role: Accessible.List
                delegate: CrsPickerRow {
                    objectName: "CrsPickerRow"
                    width: results.width
                    line: modelData
                    row_index: index
                    onChosen: row => picker.ui.choose_crs(row)
                }
            }
            RowLayout {
                objectName: "button_row"
                Layout.fillWidth: true
                Layout.fillHeight: false
                spacing: 8
                FerloButton {
                    objectName: "open_ldp_design"
                    text: "Design a site LDP..."
                    Layout.minimumWidth: 190
                    Layout.maximumWidth: 190
                    Layout.preferredWidth: 190
                    Layout.fillHeight: true
                    onClicked: picker.ui.open_ldp_design()
                }
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                }
                FerloButton {
                    objectName: "close_crs_picker"
                    text: "Cancel"
                    Layout.minimumWidth: 96
                    Layout.maximumWidth: 96
                    Layout.preferredWidth: 96
                    Layout.fillHeight: true
                    onClicked: picker.ui.close_crs_picker()
                }
            }
        }
    }
    // While it is open the keyboard stays inside, and it goes back where it was afterwards.
    DialogFocus {}
}
