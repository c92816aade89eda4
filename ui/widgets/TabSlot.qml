import QtQuick
import QtQuick.Layouts
import Ferlo

// One slot of a tab row: the button of tab row x slots + index, or an empty filler past the
// last tab. A button asks for its preferred width up to 210 px and can shrink to its minimum;
// a filler asks for nothing.
Item {
    id: slot
    required property MainWindowState ui
    required property int index
    property int row
    // Whether its row holds this slot now; a slot it does not hold shows nothing.
    property bool shown: true

    readonly property int tab: row * ui.tab_slots_per_row + index
    readonly property bool showsButton: shown && tab < ui.tab_model.count
    visible: shown
    readonly property TabButton button: buttonPart.item as TabButton

    Layout.fillWidth: showsButton
    Layout.minimumWidth: button ? button.minimumWidth : 0
    Layout.preferredWidth: button ? Math.min(210, Math.max(button.minimumWidth, button.preferredWidth)) : 0
    Layout.maximumWidth: showsButton ? 210 : 0
    // Fillers keep their row height, so the row's layout keeps them as (empty) cells.
    Layout.preferredHeight: 38

    Loader {
        id: buttonPart
        anchors.fill: parent
        active: slot.showsButton
        visible: active
        sourceComponent: TabButton {
            objectName: "TabButton"
            ui: slot.ui
            tab: slot.tab
            onClicked: slot.ui.current_tab = slot.tab
        }
    }
    Loader {
        anchors.fill: parent
        active: slot.shown && !slot.showsButton
        visible: active
        sourceComponent: Item { objectName: "TabFiller" }
    }
}
