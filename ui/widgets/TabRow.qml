import QtQuick
import QtQuick.Layouts
import Ferlo

// One row of the wrapping tab strip: `tab_slots_per_row` slots shown, 4 px apart, packed from
// the left at their preferred widths. The row's surplus width stays empty; only a row too narrow
// for the slots shrinks them.
Item {
    id: tabRow
    required property MainWindowState ui
    required property int index
    readonly property int row: index
    // Whether the strip holds this row now; a row it does not hold shows nothing.
    property bool shown: true

    visible: shown

    implicitWidth: slots.implicitWidth
    implicitHeight: 38

    RowLayout {
        id: slots
        width: Math.min(tabRow.width, implicitWidth)
        height: 38
        spacing: 4
        // One slot per tab, shown while the row holds that many; none is made or dropped as the
        // strip wraps anew (see the window's rows).
        Repeater {
            model: tabRow.ui.tab_model.count
            delegate: TabSlot {
                ui: tabRow.ui
                row: tabRow.row
                shown: tabRow.shown && index < tabRow.ui.tab_slots_per_row
            }
        }
    }
}
