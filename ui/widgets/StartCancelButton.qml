import QtQuick
import QtQuick.Controls.Basic
import Ferlo

// Starts the current page's job, or cancels the running one: "Start", the window's primary
// action, while no job runs; "Cancel", an ordinary button, while one does. The click reads
// `job_running` as it is at that moment.
FerloButton {
    id: button
    required property MainWindowState ui

    text: ui.job_running ? "Cancel" : "Start"
    highlighted: !ui.job_running
    implicitWidth: 96

    onClicked: {
        if (button.ui.job_running)
            button.ui.cancel_job()
        else
            button.ui.start_job()
    }
}
