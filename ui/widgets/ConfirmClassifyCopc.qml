import QtQuick
import Ferlo

// Asks before a Classify job reads a file that is already indexed as COPC.
ConfirmPopup {
    required property MainWindowState ui

    title: "This point cloud is already indexed as COPC"
    titleWraps: true
    path: ui.confirm_copc_file
    explanation: "Classifying it means rebuilding its octree from scratch afterward, on top of the classification itself -- indexing is meant to be the last step, not a checkpoint to classify from. The result of this run will be an ordinary .laz file, not COPC, even though the input was."
    panelHeight: 206
    dismissText: "Cancel"
    dismissName: "cancel_copc_classify"
    confirmText: "Classify anyway"
    confirmName: "classify_copc_anyway"
    confirmWidth: 140
    onDismissed: ui.cancel_copc_classify()
    onConfirmed: ui.classify_copc_anyway()
}
