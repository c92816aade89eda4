import QtQuick
import QtQuick.Controls.Basic
import Ferlo

// The program's check box, 20 px high, named by its text for assistive technology. The host
// binds `checked` to a window property and stores it back from `toggled`. Assistive
// technology's press and toggle actions toggle it the same way, and only while it is enabled,
// as a click does; Qt's own toggle() would change the box without `toggled`, so the property
// would not follow.
CheckBox {
    id: box
    implicitHeight: 20
    padding: 0
    spacing: 8
    indicator.implicitWidth: 20
    indicator.implicitHeight: 20

    function toggleAsUser() {
        if (!enabled) return
        toggle()
        toggled()
    }
    // Qt 6.4 does not name a check box by its text.
    Accessible.name: text
    Accessible.onPressAction: toggleAsUser()
    Accessible.onToggleAction: toggleAsUser()
}
