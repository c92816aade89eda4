import QtQuick
import QtQuick.Layouts
import Ferlo

// The labelled one-line field of the pages and dialogs: a 128 px caption, a line edit of at
// least 160 px that takes the rest of the row, and, only while `show_browse` is set, a 44 px
// "..." button. The host binds `field_text` to one window property, stores `edited`'s text
// back into it, and answers `browse_clicked` by invoking pick_path with the field's key. The
// host names the field after its property; the edit and the button are named from it.
RowLayout {
    id: field
    property string label
    property string hint
    property string field_text
    property bool show_browse: false
    signal edited(string text)
    signal browse_clicked

    spacing: 8
    // A field keeps its height in its host's layout.
    Layout.fillHeight: false

    FormLabel {
        objectName: field.objectName + "/label"
        text: field.label
    }
    FerloTextField {
        objectName: field.objectName + "/edit"
        Layout.fillHeight: true
        field_text: field.field_text
        placeholderText: field.hint
        onEdited: text => field.edited(text)
    }
    Loader {
        active: field.show_browse
        visible: active
        Layout.minimumWidth: 44
        Layout.preferredWidth: 44
        Layout.maximumWidth: 44
        Layout.fillHeight: true
        sourceComponent: FerloButton {
            objectName: field.objectName + "/browse"
            text: "..."
            onClicked: field.browse_clicked()
        }
    }
}
