import QtQuick
import QtQuick.Controls.Basic
import Ferlo

// The program's check box, 20 px high. The host binds `checked` to a window property and
// stores it back from `toggled`. Assistive technology's press and toggle actions toggle it the
// same way; Qt's own toggle() would change the box without `toggled`, so the property would
// not follow.
CheckBox {
    id: box
    implicitHeight: 20
    padding: 0
    spacing: 8
    indicator.implicitWidth: 20
    indicator.implicitHeight: 20

    function toggleAsUser() {
        toggle()
        toggled()
    }
    Accessible.name: text
    Accessible.onPressAction: toggleAsUser()
    Accessible.onToggleAction: toggleAsUser()
}
