import QtQuick
import QtQuick.Layouts
import Ferlo

// The 3D View page: one column 12 px inside the page, 8 px between its cells. With the 3D view
// the "Point cloud:" row, the view toolbar (under a line of its status where its own cell
// cannot hold that) and the picture area, which takes the rest of the height; without it the
// notice alone, over the whole column. Every value is a window property:
// leaving the page loses nothing but the picture area, which is made anew on return.
Item {
    id: page
    required property MainWindowState ui
    readonly property int padding: 12

    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding
    Layout.minimumWidth: column.Layout.minimumWidth + 2 * padding
    Layout.minimumHeight: column.Layout.minimumHeight + 2 * padding
    // Where the window's floating panels may begin, in the page's coordinates: one gap below
    // the toolbar, level with the picture's top, so they never cover a button of the row.
    // Without the toolbar, at the column's top.
    readonly property real panelsTop: toolbar.visible
                                      ? column.y + toolbar.y + toolbar.height + column.spacing
                                      : column.y

    ColumnLayout {
        id: column
        x: page.padding
        y: page.padding
        width: page.width - 2 * page.padding
        height: Math.max(Layout.minimumHeight, page.height - 2 * page.padding)
        spacing: 8

        Loader {
            objectName: "view_file_part"
            active: page.ui.view_available
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: false
            Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
            Layout.minimumHeight: item ? item.implicitHeight : 0
            Layout.preferredHeight: item ? item.implicitHeight : 0
            sourceComponent: FileField {
                objectName: "view_file"
                label: "Point cloud:"
                hint: "a .copc.laz file - make one in the Index tab"
                show_browse: true
                field_text: page.ui.view_file
                onEdited: text => page.ui.view_file = text
                onBrowse_clicked: page.ui.pick_path("v-input")
            }
        }
        // A status the toolbar's own cell cannot hold whole on one line: on a line of its
        // own across the toolbar, right above its buttons, wrapped where it must be but never
        // cut. The toolbar's cell still tells it to assistive technology.
        Text {
            objectName: "view_status_line"
            visible: toolbar.item !== null && !(toolbar.item as ViewTabToolbar).statusInCell
            Layout.fillWidth: true
            Layout.fillHeight: false
            Layout.leftMargin: 6
            Layout.preferredWidth: 0
            Layout.minimumHeight: Math.ceil(implicitHeight)
            text: visible ? page.ui.view_status : ""
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            color: Theme.foreground
            Accessible.ignored: true
        }
        // The view toolbar's cell: the page is never narrower than the toolbar's whole row.
        Loader {
            id: toolbar
            objectName: "view_toolbar_part"
            active: page.ui.view_available
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: false
            Layout.minimumWidth: item ? Math.ceil(item.Layout.minimumWidth) : 0
            Layout.minimumHeight: item ? item.implicitHeight : 0
            Layout.preferredHeight: item ? item.implicitHeight : 0
            sourceComponent: ViewTabToolbar {
                objectName: "ViewTabToolbar"
                ui: page.ui
            }
        }
        Loader {
            objectName: "view_area_part"
            active: page.ui.view_available
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 240
            sourceComponent: ViewTabViewArea {
                objectName: "ViewTabViewArea"
                ui: page.ui
                Accessible.role: Accessible.Graphic
            }
        }
        Loader {
            objectName: "view_notice_part"
            active: !page.ui.view_available
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: item ? Math.ceil(item.implicitHeight) : 0
            sourceComponent: Text {
                objectName: "ViewTabNoAdapter"
                text: "The 3D view needs a graphics adapter that supports OpenGL 3.3, and none was found on this machine. Every other tab works without one."
                textFormat: Text.PlainText
                color: Theme.notice
                wrapMode: Text.Wrap
                clip: true
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignTop
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
