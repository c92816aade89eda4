import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ferlo

// The site low-distortion projection designer, over the CRS picker that opened it: a dimmed
// backdrop whose click closes it, and a centred panel, 92 % of the window wide and 88 % high,
// with the name, the projection, the origin, k0 and the false origin, the preview line, the
// choice to save, the help, and Import and Export at the left, Cancel and Create at the right.
// Every field shows a window property and stores each edit in it, then reports the edit; the
// dialog checks nothing and adds no keys of its own. Enter in the latitude or longitude field
// asks for the angle to be rewritten; the window does the same when the field loses the focus
// (`lat_field`, `lon_field`).
OverlayCard {
    id: dialog
    required property MainWindowState ui
    property Item lat_field: lat
    property Item lon_field: lon

    name: "ldp"
    widthShare: 0.92
    heightShare: 0.88
    onDismissed: dialog.ui.close_ldp_design()

    Text {
        objectName: "ldp_title"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.ceil(implicitHeight)
        text: "Design a site low-distortion projection"
        textFormat: Text.PlainText
        font.weight: Font.Bold
        color: Theme.foreground
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    FileField {
        objectName: "ldp_name"
        Layout.fillWidth: true
        label: "Name:"
        hint: "Metro Station A"
        field_text: dialog.ui.ldp_name
        onEdited: text => {
            dialog.ui.ldp_name = text
            dialog.ui.ldp_field_edited()
        }
    }
    RowLayout {
        objectName: "ldp_projection_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        FormLabel {
            objectName: "ldp_projection_label"
            text: "Projection:"
        }
        FerloComboBox {
            objectName: "ldp_projection_type"
            Layout.fillHeight: true
            model: ["TM  -  Transverse Mercator", "LCC  -  Lambert Conformal Conic"]
            choice: dialog.ui.ldp_projection_type
            onActivated: index => {
                dialog.ui.ldp_projection_type = index
                dialog.ui.ldp_field_edited()
            }
        }
    }
    RowLayout {
        objectName: "ldp_origin_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        FormLabel {
            objectName: "ldp_lat_label"
            text: "Origin  Lat:"
        }
        FerloTextField {
            id: lat
            objectName: "ldp_lat"
            Layout.fillHeight: true
            placeholderText: "13 44 45.6  or  13.746"
            field_text: dialog.ui.ldp_lat
            onEdited: text => {
                dialog.ui.ldp_lat = text
                dialog.ui.ldp_field_edited()
            }
            onAccepted: dialog.ui.normalize_ldp_angle("lat")
        }
        Text {
            objectName: "ldp_lon_label"
            Layout.minimumWidth: Math.ceil(implicitWidth)
            Layout.preferredWidth: Math.ceil(implicitWidth)
            Layout.fillHeight: true
            text: "Lon"
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
            color: Theme.foreground
            Accessible.name: text
        }
        FerloTextField {
            id: lon
            objectName: "ldp_lon"
            Layout.fillHeight: true
            placeholderText: "100 31 22.8  or  100.523"
            field_text: dialog.ui.ldp_lon
            onEdited: text => {
                dialog.ui.ldp_lon = text
                dialog.ui.ldp_field_edited()
            }
            onAccepted: dialog.ui.normalize_ldp_angle("lon")
        }
    }
    // k0 and the false origin: one line where the card is wide enough, else one per line, so
    // the card never has to scroll sideways.
    FieldPairs {
        objectName: "ldp_k0_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        room: dialog.card.framedWidth - 2 * dialog.card.padding
        FormLabel {
            objectName: "ldp_k0_label"
            text: "k0:"
        }
        FerloTextField {
            objectName: "ldp_k0"
            Layout.minimumWidth: 120
            Layout.preferredWidth: 120
            Layout.maximumWidth: 120
            Layout.fillWidth: false
            Layout.fillHeight: true
            placeholderText: "1.000002"
            field_text: dialog.ui.ldp_k0
            onEdited: text => {
                dialog.ui.ldp_k0 = text
                dialog.ui.ldp_field_edited()
            }
        }
        Text {
            objectName: "ldp_false_northing_label"
            Layout.minimumWidth: Math.ceil(implicitWidth)
            Layout.preferredWidth: Math.ceil(implicitWidth)
            Layout.fillHeight: true
            text: "False N"
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
            color: Theme.foreground
            Accessible.name: text
        }
        FerloTextField {
            objectName: "ldp_false_northing"
            Layout.minimumWidth: 104
            Layout.preferredWidth: 104
            Layout.maximumWidth: 104
            Layout.fillWidth: false
            Layout.fillHeight: true
            placeholderText: "northing"
            field_text: dialog.ui.ldp_false_northing
            onEdited: text => {
                dialog.ui.ldp_false_northing = text
                dialog.ui.ldp_field_edited()
            }
        }
        Text {
            objectName: "ldp_false_easting_label"
            Layout.minimumWidth: Math.ceil(implicitWidth)
            Layout.preferredWidth: Math.ceil(implicitWidth)
            Layout.fillHeight: true
            text: "False E"
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
            color: Theme.foreground
            Accessible.name: text
        }
        FerloTextField {
            objectName: "ldp_false_easting"
            Layout.minimumWidth: 104
            Layout.preferredWidth: 104
            Layout.maximumWidth: 104
            Layout.fillWidth: false
            Layout.fillHeight: true
            placeholderText: "easting"
            field_text: dialog.ui.ldp_false_easting
            onEdited: text => {
                dialog.ui.ldp_false_easting = text
                dialog.ui.ldp_field_edited()
            }
        }
        Item {
            objectName: "ldp_k0_filler"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.preferredWidth: 0
        }
    }
    RowLayout {
        objectName: "ldp_preview_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        Item {
            Layout.minimumWidth: 128
            Layout.preferredWidth: 128
            Layout.maximumWidth: 128
        }
        Text {
            objectName: "ldp_preview"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.preferredWidth: Math.ceil(implicitWidth)
            Layout.preferredHeight: Math.ceil(implicitHeight)
            text: dialog.ui.ldp_preview
            textFormat: Text.PlainText
            color: Theme.quiet
            wrapMode: Text.WordWrap
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    RowLayout {
        objectName: "ldp_save_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        Item {
            Layout.minimumWidth: 128
            Layout.preferredWidth: 128
            Layout.maximumWidth: 128
        }
        FerloCheckBox {
            objectName: "ldp_save_for_reuse"
            text: "Save for reuse, as my:<name>"
            checked: dialog.ui.ldp_save_for_reuse
            onToggled: dialog.ui.ldp_save_for_reuse = checked
            Accessible.name: text
        }
        Item {
            Layout.fillWidth: true
        }
    }
    NoteText {
        objectName: "ldp_help"
        rows: 0
        text: "k0 lifts the projection surface to the site, so grid distance equals tape distance on the ground. The surface height shown above is what this k0 comes to - check it against the site, remembering it is ELLIPSOIDAL, and in Thailand the geoid is ~30 m below the ellipsoid. Designing from scratch? 'ferlo ldp --height' works it out from a site height and a geoid grid.  TM suits a north-south site, LCC an east-west one."
    }

    buttons: [
        FerloButton {
            objectName: "import_ldp_definitions"
            text: "Import..."
            Layout.minimumWidth: 96
            Layout.preferredWidth: 96
            Layout.maximumWidth: 96
            onClicked: dialog.ui.import_ldp_definitions()
        },
        FerloButton {
            objectName: "export_ldp_definitions"
            text: "Export..."
            Layout.minimumWidth: 96
            Layout.preferredWidth: 96
            Layout.maximumWidth: 96
            onClicked: dialog.ui.export_ldp_definitions()
        },
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
        },
        FerloButton {
            objectName: "close_ldp_design"
            text: "Cancel"
            Layout.minimumWidth: 96
            Layout.preferredWidth: 96
            Layout.maximumWidth: 96
            onClicked: dialog.ui.close_ldp_design()
        },
        FerloButton {
            objectName: "create_ldp"
            text: "Create"
            highlighted: true
            Layout.minimumWidth: 96
            Layout.preferredWidth: 96
            Layout.maximumWidth: 96
            onClicked: dialog.ui.create_ldp()
        }
    ]
}
