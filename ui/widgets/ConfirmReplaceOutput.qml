import QtQuick
import Ferlo

// Asks before a job replaces an existing output file.
ConfirmPopup {
    required property MainWindowState ui

    title: "Replace the output file?"
    path: ui.confirm_replace_file
    explanation: "This file already exists. Replacing deletes it before the job starts, so if the job then fails or is cancelled, neither the old file nor a new one is left."
    panelHeight: 186
    dismissText: "Keep"
    dismissName: "keep_output"
    confirmText: "Replace"
    confirmName: "replace_output"
    confirmWidth: 96
    onDismissed: ui.keep_output()
    onConfirmed: ui.replace_output()
}
