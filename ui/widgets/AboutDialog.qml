import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ferlo

// The About box over the whole window: the program's icon and title, the support details to
// copy into a support email (always 118 px), the credit for the ground-classification method,
// the toolkit's credit, the open-source components with their licences, and "Close". A click
// on the dimmed backdrop closes it as "Close" does; a click inside the panel that misses a
// control does nothing. The notices box takes what height is left and is the first to shrink.
Item {
    id: about
    required property MainWindowState ui

    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: Theme.backdrop
    }
    MouseArea {
        objectName: "backdrop_touch"
        anchors.fill: parent
        onClicked: about.ui.close_about()
    }
    Rectangle {
        id: panel
        objectName: "panel"
        x: (about.width - 0.88 * about.width) / 2
        y: (about.height - 0.86 * about.height) / 2
        width: 0.88 * about.width
        height: 0.86 * about.height
        color: Theme.window
        border.width: 1
        border.color: Theme.border
        radius: 4

        MouseArea {
            objectName: "panel_touch"
            anchors.fill: parent
        }
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 10

            RowLayout {
                objectName: "about_header"
                Layout.fillWidth: true
                Layout.fillHeight: false
                Layout.minimumHeight: Math.max(48, title.implicitHeight)
                Layout.maximumHeight: Math.max(48, title.implicitHeight)
                spacing: 12
                Image {
                    objectName: "about_icon"
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    Layout.alignment: Qt.AlignTop
                    source: "qrc:/Ferlo/icons/ferlo-256.png"
                    sourceSize.width: 96
                    sourceSize.height: 96
                    smooth: true
                    mipmap: true
                    Accessible.role: Accessible.Graphic
                }
                Text {
                    id: title
                    objectName: "about_title"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    text: about.ui.about_title
                    textFormat: Text.PlainText
                    font.pixelSize: 17
                    font.weight: Font.Bold
                    color: Theme.foreground
                    elide: Text.ElideRight
                    Accessible.name: text
                }
            }
            AboutHeading { text: "Details  -  select and copy these into a support email" }
            ScrollView {
                id: detailsBox
                objectName: "about_details_box"
                readonly property int fixedHeight: 118
                Layout.fillWidth: true
                Layout.minimumHeight: fixedHeight
                Layout.preferredHeight: fixedHeight
                Layout.maximumHeight: fixedHeight
                clip: true
                TextArea {
                    id: details
                    objectName: "about_details"
                    // The box shows whole lines only: the space above and below the text is
                    // what its height leaves over a whole number of lines, at least 2 px each.
                    // Lines never wrap, so the laid-out text gives the height of one.
                    readonly property real lineHeight: contentHeight / Math.max(1, lineCount)
                    readonly property int wholeLines:
                        Math.max(1, Math.floor((detailsBox.fixedHeight - 4) / lineHeight))
                    readonly property real spare: detailsBox.fixedHeight - wholeLines * lineHeight
                    topPadding: Math.floor(spare / 2)
                    bottomPadding: spare - topPadding
                    text: about.ui.about_details
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.NoWrap
                }
            }
            AboutHeading { text: "Ground classification" }
            Text {
                objectName: "about_method_credit"
                Layout.fillWidth: true
                text: "Ground classification uses the Cloth Simulation Filter (W. Zhang, J. Qi, P. Wan, H. Wang, D. Xie, X. Wang and G. Yan, \"An Easy-to-Use Airborne LiDAR Data Filtering Method Based on Cloth Simulation\", Remote Sensing 2016, 8(6), article 501). The implementation is Ferlo's own, written to follow the filter authors' published implementation at https://github.com/jianboqi/CSF (Copyright 2017 State Key Laboratory of Remote Sensing Science, Institute of Remote Sensing Science and Engineering, Beijing Normal University; licensed under the Apache License 2.0); none of its code is included. Please cite the paper if you publish results made with it."
                textFormat: Text.PlainText
                color: Theme.note
                wrapMode: Text.WordWrap
                Accessible.name: text
            }
            Rectangle {
                objectName: "about_toolkit_credit"
                Layout.fillWidth: true
                Layout.preferredHeight: credit.implicitHeight + 16
                color: "transparent"
                border.width: 1
                border.color: Theme.border
                radius: 4
                Text {
                    id: credit
                    x: 10
                    y: 8
                    width: parent.width - 20
                    text: "Made with " + Toolkit.name + " " + Toolkit.version + "  -  " + Toolkit.address
                    textFormat: Text.PlainText
                    color: Theme.foreground
                    elide: Text.ElideRight
                    Accessible.name: text
                }
            }
            AboutHeading { text: "Third-party components" }
            Text {
                objectName: "about_notices_intro"
                Layout.fillWidth: true
                text: "Ferlo links the open-source library packages listed below. They stay under their own licences, which are reproduced in full in THIRD_PARTY_NOTICES.md beside the executable."
                textFormat: Text.PlainText
                color: Theme.note
                font.italic: true
                wrapMode: Text.WordWrap
                Accessible.name: text
            }
            ScrollView {
                objectName: "about_notices_box"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 0
                Layout.preferredHeight: 0
                clip: true
                TextArea {
                    objectName: "about_notices"
                    // The components are listed in aligned columns, which need even widths.
                    font.family: Toolkit.fixed_font.family
                    text: about.ui.about_notices
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.NoWrap
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: false
                spacing: 8
                Item {
                    Layout.fillWidth: true
                }
                FerloButton {
                    objectName: "close_about"
                    text: "Close"
                    highlighted: true
                    Layout.minimumWidth: 96
                    Layout.preferredWidth: 96
                    Layout.maximumWidth: 96
                    onClicked: about.ui.close_about()
                }
            }
        }
    }
    // While it is open the keyboard stays inside, and it goes back where it was afterwards.
    DialogFocus {}
}
