import QtQuick
import QtQuick.Layouts

// A field of an option row: a line edit of one fixed width whatever the row's width or the
// text (wide enough for `fitText` when one is given), at least 32 px high, always enabled.
// Like every line edit of the program it shows the property the host binds to `field_text` and
// reports each change through `edited`; it has no Return handler.
FerloTextField {
    id: field
    property int fieldWidth: 80
    // A text the field must show whole, such as its longest default: the field is widened past
    // `fieldWidth` to hold it, with its padding and the cursor, in whatever font it is drawn.
    property string fitText: ""
    readonly property int shownWidth: fitText === "" ? fieldWidth
        : Math.max(fieldWidth, Math.ceil(fit.advanceWidth + leftPadding + rightPadding + cursorRectangle.width))

    enabled: true
    Layout.minimumWidth: shownWidth
    Layout.preferredWidth: shownWidth
    Layout.maximumWidth: shownWidth
    Layout.fillWidth: false
    Layout.fillHeight: true
    Layout.minimumHeight: 32
    // A text longer than the field shows from its start until the user moves into it.
    Component.onCompleted: cursorPosition = 0

    TextMetrics {
        id: fit
        font: field.font
        text: field.fitText
    }
}
