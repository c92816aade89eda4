pragma Singleton
import QtQuick

// The program's two palettes. The scheme follows the system palette: a dark window colour
// means the dark scheme. Colours with transparency are #aarrggbb; a colour "at alpha a" keeps
// its red, green and blue with a x 255 as alpha, an exact half rounded down.
QtObject {
    id: theme

    readonly property SystemPalette system: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property bool dark: system.window.hslLightness < 0.5

    readonly property color window: dark ? "#1c1c1c" : "#fafafa"
    readonly property color control: dark ? "#2c2c2c" : "#f0f0f0"
    readonly property color border: dark ? "#14ffffff" : "#73000000"
    readonly property color foreground: dark ? "#ffffff" : "#e6000000"
    readonly property color accent: dark ? "#60cdff" : "#005fb8"
    // Text drawn on the accent colour.
    readonly property color accentForeground: dark ? "#000000" : "#ffffff"
    // The accent of a control that is disabled: halfway to the window background.
    readonly property color accentDisabled: dark ? "#3e758e" : "#7dacd9"
    // The page frame: the control colour at alpha 0.3 (76 of 255).
    readonly property color frameFill: dark ? "#4c2c2c2c" : "#4cf0f0f0"
    // The Merge page's file list: the control colour at alpha 0.4 (102 of 255).
    readonly property color listFill: dark ? "#662c2c2c" : "#66f0f0f0"
    // A tab under the pointer: the control colour at alpha 0.5.
    readonly property color controlHalf: dark ? "#7f2c2c2c" : "#7ff0f0f0"
    // Tabs that are not selected: the foreground at alpha 0.6 for the icon, 0.7 for the title.
    readonly property color idleIcon: dark ? "#99ffffff" : "#99000000"
    readonly property color idleTitle: dark ? "#b2ffffff" : "#b2000000"
    // Notes and explanations: a grey that keeps 4.5:1 to the window, the frame and the card
    // behind it in either scheme.
    readonly property color note: dark ? "#9a9a9a" : "#666666"
    // The text of a disabled control, and a field's placeholder in the light scheme: greys that
    // still keep 4.5:1 to the disabled control's own background.
    readonly property color disabledText: dark ? "#979797" : "#595959"
    readonly property color lightPlaceholder: "#6b6b6b"
    // A quieter grey than the notes, for a secondary text: the LDP preview, a Merge row's
    // "remove"; 4.5:1 still, on the window and on the Merge list.
    readonly property color quiet: dark ? "#999999" : "#6e6e6e"
    // A notice of what this machine cannot do (the 3D View without a graphics adapter): a
    // muted red that keeps 4.5:1 to the window in either scheme.
    readonly property color notice: dark ? "#cc8888" : "#b04040"
    // The border of a check square drawn by the program itself: 3:1 to the panel behind it in
    // either scheme, so that an unchecked square can be seen.
    readonly property color boxBorder: dark ? "#8c8c8c" : "#73000000"
    // What a modal pop-up lays over the window: black at 80 %.
    readonly property color backdrop: "#cc000000"
}
