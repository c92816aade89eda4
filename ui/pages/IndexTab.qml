import QtQuick
import QtQuick.Layouts
import Ferlo

// The Index (COPC) page: the cloud to index, the output, the octree's node size and two notes
// on what indexing does and costs. Every value is a window property; the page keeps none.
ScrollingPage {
    id: page

    FileField {
        objectName: "index_input"
        Layout.fillWidth: true
        label: "Point cloud:"
        hint: "input .las / .laz"
        show_browse: true
        field_text: page.ui.index_input
        onEdited: text => page.ui.index_input = text
        onBrowse_clicked: page.ui.pick_path("i-input")
    }
    FileField {
        objectName: "index_output"
        Layout.fillWidth: true
        label: "Output:"
        hint: "output .copc.laz"
        show_browse: true
        field_text: page.ui.index_output
        onEdited: text => page.ui.index_output = text
        onBrowse_clicked: page.ui.pick_path("i-output")
    }
    RowLayout {
        objectName: "index_node_size_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 8
        FormLabel {
            objectName: "index_node_size_label"
            text: "Node size:"
        }
        FerloComboBox {
            objectName: "index_node_size"
            Layout.fillHeight: true
            model: ["Small - least memory (span 32)", "Medium (span 64)",
                "Normal - recommended (span 128)", "Largest (span 256)"]
            choice: page.ui.index_node_size
            onActivated: index => page.ui.index_node_size = index
        }
    }
    NoteText {
        objectName: "index_note_what"
        rows: 4
        text: "Writes a LAZ 1.4 file whose points are stored in octree order, with the octree recorded inside it. Nothing is dropped, duplicated or moved. Any program still reads it as an ordinary cloud; one that knows COPC opens the whole site coarsely, or one corner in full, without reading the rest."
    }
    NoteText {
        objectName: "index_note_cost"
        rows: 5
        text: "A larger node size makes larger chunks, which suit a viewer reading over a network, and costs a little more memory. On a 270-million-point survey Normal used 1.84 GB. The output is larger than the input - 13% on that file - because the point format grows by 2 bytes and a chunk per node is smaller than LAZ normally uses. An index is not a saving."
    }
}
