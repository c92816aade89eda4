import QtQuick
import QtQuick.Layouts
import Ferlo

// The base of the tool pages that do not scroll (Adjust to Geoid, Reproject, Colorize): one
// column 12 px inside the page, 8 px between its cells, packed at the top. The page reports
// the column's minimum and preferred sizes, its padding included, to the window's page
// Loader. Given less than its preferred height, the column shares the shortfall out down to
// its cells' minimums; given more, it keeps its preferred height and the rest stays empty.
Item {
    id: page
    required property MainWindowState ui
    default property alias content: column.data
    property alias column: column
    readonly property int padding: 12

    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding
    Layout.minimumWidth: column.Layout.minimumWidth + 2 * padding
    Layout.minimumHeight: column.Layout.minimumHeight + 2 * padding

    ColumnLayout {
        id: column
        x: page.padding
        y: page.padding
        width: page.width - 2 * page.padding
        height: Math.max(Layout.minimumHeight, Math.min(implicitHeight, page.height - 2 * page.padding))
        spacing: 8
    }
}
