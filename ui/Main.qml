import QtQml.Models
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ferlo

// The main window. Everything it shows is a property of `ui`, and its buttons invoke `ui`'s
// callbacks. One column inside a 12 px margin: an empty first cell, the rows of the tab strip,
// the framed page area (the current page, and under a scrolling page the hint), the job log on
// the tool pages, and the bottom bar. The 3D View's two panels lie above the column, and the
// dialogs and pop-ups above them, later ones above earlier ones, About on top.
//
// Each page, the job area and each overlay exists only while its condition holds: a Loader
// drops it when the condition turns false and makes a new one from `ui` when it turns true.
// Exactly one cell grows with the window: the page area on the 3D View and on the scrolling
// pages, the log everywhere else.
Window {
    id: win
    required property MainWindowState ui

    title: "Ferlo"
    width: 860
    height: 560
    // Qt does not carry the column's minimum over to the window by itself. The 3D View's
    // floating panels are whole inside the window too: Display classes 24 px from the right
    // edge, Edit points beside it, 24 px from the left edge, both from below the toolbar to
    // 8 px above the bottom bar, clear of its buttons.
    minimumWidth: Math.max(Math.ceil(column.Layout.minimumWidth) + 24,
                           !onViewTab ? 0
                           : ui.edit_points_shown && ui.display_classes_shown ? 24 + editPointsWidth + 8 + classesWidth + 24
                           : ui.edit_points_shown ? 24 + editPointsWidth + 24
                           : ui.display_classes_shown ? 24 + classesWidth + 24 : 0)
    minimumHeight: Math.max(Math.ceil(column.Layout.minimumHeight) + 24,
                            onViewTab && ui.edit_points_shown ? panelsTop + editPointsHeight + panelsBelow : 0)
    color: Theme.window

    readonly property int tab: ui.current_tab
    readonly property bool onViewTab: tab === 7
    // The room the 3D View's panels leave under them: 8 px, the bottom bar and the window's
    // padding below it.
    readonly property int panelsBelow: 8 + Math.ceil(bottomBar.height) + Math.ceil(ui.window_padding)
    readonly property bool hasPage: tab >= 0 && tab <= 7
    // Where the 3D View's panels begin: below its toolbar, wherever the toolbar lies at this
    // width (under the tab rows, and under the status where the status takes a line of its
    // own).
    readonly property real panelsTop: viewPart.item
                                      ? Math.ceil(column.y + pageArea.y + viewPart.y + (viewPart.item as ViewTab).panelsTop)
                                      : 150
    // The panels' sizes: the design's, or more where their content needs it at this font.
    readonly property int classesWidth: classesPart.item
                                        ? Math.max(250, (classesPart.item as DisplayClassesPanel).neededWidth)
                                        : 250
    readonly property int editPointsWidth: editPointsPart.item
                                           ? Math.max(290, (editPointsPart.item as EditPointsPanel).neededWidth)
                                           : 290
    readonly property int editPointsHeight: editPointsPart.item
                                            ? Math.max(400, (editPointsPart.item as EditPointsPanel).neededHeight)
                                            : 400

    readonly property string gearIcon: "data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='black' stroke-width='1.9' stroke-linecap='round' stroke-linejoin='round'><circle cx='12' cy='12' r='3'/><path d='M12 2.5v2.6M12 18.9v2.6M2.5 12h2.6M18.9 12h2.6M5.3 5.3l1.8 1.8M16.9 16.9l1.8 1.8M5.3 18.7l1.8-1.8M16.9 7.1l1.8-1.8'/><circle cx='12' cy='12' r='6.6'/></svg>"
    readonly property string infoIcon: "data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='black' stroke-width='1.9' stroke-linecap='round' stroke-linejoin='round'><circle cx='12' cy='12' r='9.5'/><circle cx='12' cy='7.6' r='1.1' fill='black' stroke='none'/><path d='M12 11v6.2'/></svg>"

    // In the dark scheme the standard controls take dark colours too; the light scheme keeps
    // the style's own, with the few changes below. Each role is set per colour group: a role given for all groups at once
    // would give a disabled control its enabled colours, so nothing would look disabled.
    // Each row: the role, its colour while enabled, its colour while disabled.
    readonly property var darkRoles: [
        ["window", Theme.window, Theme.window],
        ["windowText", Theme.foreground, Theme.disabledText],
        ["base", "#2b2b2b", "#242424"],
        ["alternateBase", "#323232", "#2a2a2a"],
        ["text", Theme.foreground, Theme.disabledText],
        ["button", "#3a3a3a", "#2a2a2a"],
        ["buttonText", Theme.foreground, Theme.disabledText],
        ["brightText", "#000000", "#000000"],
        ["light", "#4f4f4f", "#3a3a3a"],
        ["midlight", "#454545", "#343434"],
        ["mid", "#5c5c5c", "#404040"],
        ["dark", "#6e6e6e", "#4a4a4a"],
        ["highlight", Theme.accent, Theme.accentDisabled],
        ["highlightedText", "#000000", "#000000"],
        ["placeholderText", "#80ffffff", "#80ffffff"],
        ["toolTipBase", "#2c2c2c", "#2c2c2c"],
        ["toolTipText", Theme.foreground, Theme.disabledText]
    ]
    Instantiator {
        model: {
            const bindings = []
            for (const row of win.darkRoles) {
                bindings.push(["active." + row[0], row[1]])
                bindings.push(["inactive." + row[0], row[1]])
                bindings.push(["disabled." + row[0], row[2]])
            }
            return bindings
        }
        delegate: Binding {
            required property var modelData
            target: win
            property: "palette." + modelData[0]
            value: modelData[1]
            when: Theme.dark
        }
    }
    // The light scheme keeps the style's colours but for the texts that would fall below 4.5:1
    // to what they are drawn on: a disabled control's label and value, and a field's
    // placeholder.
    readonly property var lightRoles: [
        ["disabled.windowText", Theme.disabledText],
        ["disabled.text", Theme.disabledText],
        ["disabled.buttonText", Theme.disabledText],
        ["active.placeholderText", Theme.lightPlaceholder],
        ["inactive.placeholderText", Theme.lightPlaceholder],
        ["disabled.placeholderText", Theme.disabledText]
    ]
    Instantiator {
        model: win.lightRoles
        delegate: Binding {
            required property var modelData
            target: win
            property: "palette." + modelData[0]
            value: modelData[1]
            when: !Theme.dark
        }
    }

    // The most tabs a row of the strip holds with every title whole, measured at the
    // platform's font: each button is its title and 46 px (up to a slot's 210), 4 px apart,
    // and whichever tab of the row is chosen takes its title's bold width, so choosing a tab
    // never cuts another's title. The strip plans no more tabs to a row than this, so a larger
    // font wraps the strip instead of cutting its titles.
    function tabsFitting(stripWidth, regular, bold) {
        const count = ui.tab_model.count
        // Reading the fonts' heights also recomputes this when the platform's font changes.
        if (regular.height <= 0 || bold.height <= 0) return 0
        const widths = []
        const bolder = []
        for (let i = 0; i < count; ++i) {
            const title = ui.tab_model.title_at(i)
            const w = Math.min(210, 46 + Math.ceil(regular.advanceWidth(title)) + 1)
            widths.push(w)
            bolder.push(Math.min(210, 46 + Math.ceil(bold.advanceWidth(title)) + 1) - w)
        }
        for (let perRow = count; perRow > 1; --perRow) {
            // The rows balance as the strip balances them: the same slots in every row.
            const rows = Math.ceil(count / perRow)
            const slots = Math.ceil(count / rows)
            let fits = true
            for (let r = 0; r < rows && fits; ++r) {
                let used = -4
                let extra = 0
                for (let i = r * slots; i < Math.min(count, (r + 1) * slots); ++i) {
                    used += widths[i] + 4
                    extra = Math.max(extra, bolder[i])
                }
                fits = used + extra <= stripWidth
            }
            if (fits) return perRow
        }
        return 1
    }
    Text {
        id: regularTitle
        visible: false
    }
    Text {
        id: boldTitle
        visible: false
        font.bold: true
    }
    FontMetrics {
        id: regularTitleMetrics
        font: regularTitle.font
    }
    FontMetrics {
        id: boldTitleMetrics
        font: boldTitle.font
    }
    Binding {
        target: win.ui
        property: "tabs_per_row_fit"
        value: win.tabsFitting(win.ui.tab_strip_width, regularTitleMetrics, boldTitleMetrics)
    }

    ColumnLayout {
        id: column
        objectName: "main_column"
        anchors.fill: parent
        anchors.margins: win.ui.window_padding
        spacing: win.ui.window_spacing

        // A cell of no height that still takes its spacing: the first tab row starts 22 px down.
        Item {
            objectName: "top_cell"
            Layout.fillWidth: true
            Layout.preferredHeight: 0
        }

        // One row per tab, of which the strip shows as many as it wraps into. The rows are never
        // made or dropped as the window's width changes: a layout of Qt 6.4 whose child is
        // deleted can be resized before it has forgotten that child, and then crashes.
        Repeater {
            objectName: "tab_rows"
            model: win.ui.tab_model.count
            delegate: TabRow {
                objectName: "TabRow"
                ui: win.ui
                shown: index < win.ui.tab_row_count
                Layout.fillWidth: true
                // The strip never forces the window wider; it wraps instead.
                Layout.minimumWidth: 0
                Layout.preferredHeight: 38
            }
        }

        Rectangle {
            id: pageArea
            objectName: "page_area"
            Layout.fillWidth: true
            Layout.fillHeight: win.ui.page_area_stretch > 0
            // A layout whose last item goes keeps its old sizes, so an empty area says so itself.
            Layout.minimumWidth: win.hasPage ? pages.Layout.minimumWidth : 0
            Layout.minimumHeight: win.hasPage ? pages.Layout.minimumHeight : 0
            Layout.preferredWidth: win.hasPage ? pages.implicitWidth : 0
            Layout.preferredHeight: win.hasPage ? pages.implicitHeight : 0
            radius: 6
            border.width: 1
            border.color: Theme.border
            color: Theme.frameFill

            // What the page draws is clipped inside the frame's border, so a scrolled page never
            // covers the line; its content keeps 12 px from the sides, so the rounded corners
            // stay clear too. The page itself keeps the frame's whole rectangle.
            Item {
                id: frameInside
                objectName: "page_area_inside"
                anchors.fill: parent
                anchors.margins: pageArea.border.width
                clip: true
            }
            ColumnLayout {
                id: pages
                parent: frameInside
                x: -frameInside.x
                y: -frameInside.y
                width: pageArea.width
                height: pageArea.height
                spacing: 0

                PagePart {
                    id: viewPart
                    objectName: "view_tab_part"
                    active: win.onViewTab
                    grows: true
                    sourceComponent: ViewTab {
                        objectName: "ViewTab"
                        ui: win.ui
                    }
                }
                PagePart {
                    objectName: "adjust_geoid_tab_part"
                    active: win.tab === 0
                    sourceComponent: AdjustGeoidTab {
                        objectName: "AdjustGeoidTab"
                        ui: win.ui
                    }
                }
                PagePart {
                    objectName: "reproject_tab_part"
                    active: win.tab === 1
                    sourceComponent: ReprojectTab {
                        objectName: "ReprojectTab"
                        ui: win.ui
                    }
                }
                PagePart {
                    objectName: "colorize_tab_part"
                    active: win.tab === 2
                    sourceComponent: ColorizeTab {
                        objectName: "ColorizeTab"
                        ui: win.ui
                    }
                }
                PagePart {
                    objectName: "merge_tab_part"
                    active: win.tab === 3
                    scrolls: true
                    sourceComponent: MergeTab {
                        objectName: "MergeTab"
                        ui: win.ui
                    }
                }
                PagePart {
                    objectName: "thin_tab_part"
                    active: win.tab === 4
                    scrolls: true
                    sourceComponent: ThinTab {
                        objectName: "ThinTab"
                        ui: win.ui
                    }
                }
                PagePart {
                    objectName: "classify_tab_part"
                    active: win.tab === 5
                    scrolls: true
                    sourceComponent: ClassifyTab {
                        objectName: "ClassifyTab"
                        ui: win.ui
                    }
                }
                PagePart {
                    objectName: "index_tab_part"
                    active: win.tab === 6
                    scrolls: true
                    sourceComponent: IndexTab {
                        objectName: "IndexTab"
                        ui: win.ui
                    }
                }
                Loader {
                    objectName: "scroll_hint_part"
                    active: win.ui.page_scrolls && win.ui.more_below
                    visible: active
                    Layout.fillWidth: true
                    Layout.minimumWidth: item ? Math.ceil((item as Item).implicitWidth) : 0
                    Layout.minimumHeight: 20
                    Layout.maximumHeight: 20
                    Layout.preferredHeight: 20
                    sourceComponent: ScrollHint { objectName: "ScrollHint" }
                }
            }
        }

        // The job log: 200 px and growing under the first three pages, 118 px under the
        // scrolling ones.
        Loader {
            objectName: "job_log_part"
            active: !win.onViewTab
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: !win.ui.page_scrolls
            Layout.minimumHeight: win.ui.page_scrolls ? 118 : 200
            Layout.preferredHeight: win.ui.page_scrolls ? 118 : 200
            sourceComponent: JobLogPanel {
                objectName: "JobLogPanel"
                ui: win.ui
            }
        }

        RowLayout {
            id: bottomBar
            objectName: "bottom_bar"
            Layout.fillWidth: true
            // Its cells fill its height; the bar itself keeps to its tallest cell.
            Layout.fillHeight: false
            spacing: 8

            FerloButton {
                objectName: "open_settings"
                Layout.preferredWidth: 40
                Layout.fillHeight: true
                icon.source: win.gearIcon
                icon.width: 24
                icon.height: 24
                icon.color: palette.buttonText
                onClicked: win.ui.open_settings()
            }
            FerloButton {
                objectName: "show_about"
                Layout.preferredWidth: 40
                Layout.fillHeight: true
                icon.source: win.infoIcon
                icon.width: 24
                icon.height: 24
                icon.color: palette.buttonText
                onClicked: win.ui.show_about()
            }
            Text {
                id: status
                objectName: "status_text"
                Layout.fillWidth: true
                Layout.fillHeight: true
                // A long status is elided; it never widens the window beyond an ellipsis.
                Layout.minimumWidth: Math.min(Math.ceil(implicitWidth), Math.ceil(ellipsis.advanceWidth))
                Layout.preferredWidth: Math.ceil(implicitWidth)
                text: win.ui.status_text
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                color: Theme.foreground
                Accessible.name: text
                TextMetrics {
                    id: ellipsis
                    font: status.font
                    text: "\u2026"
                }
            }
            Loader {
                objectName: "job_progress_part"
                active: !win.onViewTab
                visible: active
                Layout.preferredWidth: 220
                Layout.preferredHeight: 20
                Layout.alignment: Qt.AlignTop
                sourceComponent: JobProgressBar {
                    objectName: "JobProgressBar"
                    ui: win.ui
                }
            }
            Loader {
                objectName: "start_cancel_part"
                active: !win.onViewTab
                visible: active
                Layout.preferredWidth: 96
                Layout.fillHeight: true
                sourceComponent: StartCancelButton {
                    objectName: "StartCancelButton"
                    ui: win.ui
                }
            }
            FerloButton {
                objectName: "quit_app"
                Layout.preferredWidth: 96
                Layout.fillHeight: true
                text: "Close"
                enabled: !win.ui.job_running
                onClicked: win.ui.quit_app()
            }
        }
    }

    // The two 3D View panels float over its page, below its toolbar, and exist only while it
    // is shown. They lie under every dialog and pop-up, whose backdrops dim them too. Each is
    // at least as large as its content asks at the platform's font.
    Loader {
        id: editPointsPart
        objectName: "edit_points_part"
        active: win.ui.edit_points_shown && win.onViewTab
        visible: active
        sourceComponent: EditPointsPanel {
            objectName: "EditPointsPanel"
            ui: win.ui
            x: win.width - width - 24 - (win.ui.display_classes_shown ? win.classesWidth + 8 : 0)
            y: win.panelsTop
            width: win.editPointsWidth
            height: win.editPointsHeight
        }
    }
    Loader {
        id: classesPart
        objectName: "display_classes_part"
        active: win.ui.display_classes_shown && win.onViewTab
        visible: active
        sourceComponent: DisplayClassesPanel {
            objectName: "DisplayClassesPanel"
            ui: win.ui
            x: win.width - width - 24
            y: win.panelsTop
            width: win.classesWidth
            height: Math.min(win.height - win.panelsTop - win.panelsBelow, 560)
        }
    }

    // The dialogs and pop-ups, in drawing order: each lies above the column, the panels and
    // every one before it, so the About dialog is drawn last and takes clicks first.
    Loader {
        objectName: "settings_part"
        anchors.fill: parent
        active: win.ui.settings_shown
        visible: active
        sourceComponent: SettingsDialog {
            objectName: "SettingsDialog"
            ui: win.ui
        }
    }
    Loader {
        id: crsPickerPart
        objectName: "crs_picker_part"
        anchors.fill: parent
        active: win.ui.crs_picker_shown
        visible: active
        sourceComponent: CrsPicker {
            objectName: "CrsPicker"
            ui: win.ui
        }
        // The search field takes the keyboard focus, so a query can be typed at once.
        onLoaded: if (item.search_field) item.search_field.forceActiveFocus()
    }
    Loader {
        id: ldpDesignPart
        objectName: "ldp_design_part"
        anchors.fill: parent
        active: win.ui.ldp_design_shown
        visible: active
        sourceComponent: LdpDesignDialog {
            objectName: "LdpDesignDialog"
            ui: win.ui
        }
    }
    // Leaving the origin's latitude or longitude field normalises the angle typed there.
    // Entering it, or the dialog's opening or closing, invokes nothing.
    Connections {
        target: ldpDesignPart.item ? ldpDesignPart.item.lat_field : null
        function onActiveFocusChanged() {
            if (win.ui.ldp_design_shown && !target.activeFocus) win.ui.normalize_ldp_angle("lat")
        }
    }
    Connections {
        target: ldpDesignPart.item ? ldpDesignPart.item.lon_field : null
        function onActiveFocusChanged() {
            if (win.ui.ldp_design_shown && !target.activeFocus) win.ui.normalize_ldp_angle("lon")
        }
    }
    Loader {
        objectName: "speed_test_part"
        anchors.fill: parent
        active: win.ui.speed_test_shown
        visible: active
        sourceComponent: SpeedTestDialog {
            objectName: "SpeedTestDialog"
            ui: win.ui
        }
    }
    Loader {
        objectName: "stockpile_part"
        anchors.fill: parent
        active: win.ui.stockpile_shown
        visible: active
        sourceComponent: StockpileVolumePopup {
            objectName: "StockpileVolumePopup"
            ui: win.ui
        }
    }
    Loader {
        objectName: "confirm_replace_part"
        anchors.fill: parent
        active: win.ui.confirm_replace_shown
        visible: active
        sourceComponent: ConfirmReplaceOutput {
            objectName: "ConfirmReplaceOutput"
            ui: win.ui
        }
    }
    Loader {
        objectName: "confirm_copc_part"
        anchors.fill: parent
        active: win.ui.confirm_copc_shown
        visible: active
        sourceComponent: ConfirmClassifyCopc {
            objectName: "ConfirmClassifyCopc"
            ui: win.ui
        }
    }
    Loader {
        objectName: "about_part"
        anchors.fill: parent
        active: win.ui.about_shown
        visible: active
        sourceComponent: AboutDialog {
            objectName: "AboutDialog"
            ui: win.ui
        }
    }
}
