import QtQuick
import QtTest
import Ferlo

Item {
    id: root
    width: 400
    height: 200

    MainWindowState { id: ui }

    FerloButton {
        id: close
        objectName: "quit_app"
        text: "Close"
        enabled: !ui.job_running
        onClicked: ui.quit_app()
    }
    FerloButton {
        id: iconOnly
        y: 50
        width: 40
    }

    SignalSpy { id: quits; target: ui; signalName: "quit_app" }

    TestCase {
        name: "FerloButton"
        when: windowShown

        function init() {
            ui.job_running = false
            quits.clear()
        }

        function test_height_and_accessible_name() {
            compare(close.height, 32)
            compare(iconOnly.height, 32)
            compare(close.Accessible.name, "Close")
            compare(iconOnly.Accessible.name, "")
        }

        function test_close_is_disabled_while_a_job_runs() {
            waitForRendering(root)
            ui.job_running = true
            verify(!close.enabled)
            mouseClick(close)
            compare(quits.count, 0)
            ui.job_running = false
            verify(close.enabled)
            mouseClick(close)
            compare(quits.count, 1)
        }
    }
}
