import QtQuick
import QtQuick.Layouts
import Ferlo

// One row of the wrapping tab strip: `tab_slots_per_row` slots, 4 px apart, packed from the
// left at their preferred widths. The row's surplus width stays empty; only a row too narrow
// for the slots shrinks them.
Item {
    id: tabRow
    required property MainWindowState ui
    required property int index
    readonly property int row: index

    implicitWidth: slots.implicitWidth
    implicitHeight: 38

    RowLayout {
        id: slots
        width: Math.min(tabRow.width, implicitWidth)
        height: 38
        spacing: 4
        Repeater {
            model: Math.max(0, tabRow.ui.tab_slots_per_row)
            delegate: TabSlot {
                ui: tabRow.ui
                row: tabRow.row
            }
        }
    }
}
