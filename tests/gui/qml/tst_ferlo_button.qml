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
    FerloButton {
        id: primary
        y: 100
        width: 96
        text: "Create"
        highlighted: true
    }

    SignalSpy { id: quits; target: ui; signalName: "quit_app" }

    TestCase {
        name: "FerloButton"
        when: windowShown

        function init() {
            ui.job_running = false
            primary.enabled = true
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

        // The accent fill of a primary button pales when it is disabled, and comes back.
        // A grab draws the window as it is at that moment.
        function test_primary_button_looks_disabled_when_disabled() {
            const enabled = grabImage(primary)
            const fill = enabled.pixel(4, 4)
            primary.enabled = false
            const disabled = grabImage(primary)
            verify(!disabled.equals(enabled))
            verify(disabled.pixel(4, 4) !== fill)
            primary.enabled = true
            verify(grabImage(primary).equals(enabled))
        }
    }
}
