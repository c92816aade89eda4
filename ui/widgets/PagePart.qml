import QtQuick
import QtQuick.Layouts

// A page's place in the page area: the page exists only while its tab is shown. A scrolling
// page is at least 50 px each way and takes the area's extra height, whatever it holds; the
// 3D View takes the extra height too; the other pages keep their preferred height. The
// window's layout reads these constraints from this Loader, never from the page it holds.
Loader {
    property bool scrolls: false
    property bool grows: scrolls

    visible: active
    Layout.fillWidth: true
    Layout.fillHeight: grows
    Layout.minimumWidth: scrolls ? 50 : (item ? item.Layout.minimumWidth : 0)
    Layout.minimumHeight: scrolls ? 50 : (item ? item.Layout.minimumHeight : 0)
}
