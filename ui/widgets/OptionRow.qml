import QtQuick
import QtQuick.Layouts

// An option panel's row, read as a sentence: an empty 128 px indent under the page's label
// column, then the host's captions and fields at their own widths, packed to the left; the host
// ends the row with a RowFiller, which takes the rest.
RowLayout {
    spacing: 8

    Item {
        Layout.minimumWidth: 128
        Layout.preferredWidth: 128
        Layout.maximumWidth: 128
    }
}
