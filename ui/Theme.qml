pragma Singleton
import QtQuick

// The program's two palettes. The scheme follows the system palette: a dark window colour
// means the dark scheme. Colours with transparency are #aarrggbb.
QtObject {
    id: theme

    readonly property SystemPalette system: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property bool dark: system.window.hslLightness < 0.5

    readonly property color window: dark ? "#1c1c1c" : "#fafafa"
    readonly property color control: dark ? "#2c2c2c" : "#f0f0f0"
    readonly property color border: dark ? "#14ffffff" : "#73000000"
    readonly property color foreground: dark ? "#ffffff" : "#e6000000"
    readonly property color accent: dark ? "#60cdff" : "#005fb8"
    // The page frame: the control colour at alpha 0.3 (76 of 255).
    readonly property color frameFill: dark ? "#4c2c2c2c" : "#4cf0f0f0"
}
