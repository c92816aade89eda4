import QtQuick
import QtQuick.Layouts

// A page's place in the page area: the page exists only while its tab is shown. A scrolling
// page is at least 50 px high, whatever it holds, and takes the area's extra height; it never
// scrolls sideways, so it is at least as wide as its widest row. The 3D View takes the extra
// height too; the other pages keep their preferred height. The window's layout reads these
// constraints from this Loader, never from the page it holds.
Loader {
    property bool scrolls: false
    property bool grows: scrolls

    visible: active
    Layout.fillWidth: true
    Layout.fillHeight: grows
    Layout.minimumWidth: Math.max(scrolls ? 50 : 0, item ? item.Layout.minimumWidth : 0)
    Layout.minimumHeight: scrolls ? 50 : (item ? item.Layout.minimumHeight : 0)
}
