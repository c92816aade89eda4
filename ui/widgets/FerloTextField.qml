import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The program's bare line edit. It mirrors one window property: the host binds `field_text`
// to the property and stores `edited`'s text back into it, so a later write of the property
// shows here even after the user has typed. The field never assigns its text from code.
// `edited` comes after every change the user makes, and also after a change that assistive
// technology makes by setting the value, which Qt applies without the typing notification.
TextField {
    id: field
    property string field_text
    signal edited(string text)

    text: field_text
    implicitHeight: 32
    Layout.minimumWidth: 160
    Layout.preferredWidth: 160
    Layout.fillWidth: true

    function report() {
        if (text !== field_text) edited(text)
    }
    onTextChanged: report()
    onTextEdited: report()
    Accessible.role: Accessible.EditableText
}
