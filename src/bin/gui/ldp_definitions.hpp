// The LDP design dialog's backups: "Export..." writes the form's definition to a JSON backup,
// "Import..." makes every definition of a backup usable at once as my:<name> and loads the
// first into the form. Neither writes presets.tsv; "Create" does that.
#pragma once

#include <QString>

#include "bin/gui/core_context.hpp"
#include "bin/gui/ldp_imports.hpp"
#include "bin/gui/main_window_state.hpp"

namespace ferlo::gui {

// The file name export proposes: the name with every slash, backslash and colon made a hyphen,
// then ".json".
QString proposed_backup_name(const QString& name);

// A false easting or northing as the form shows it: four decimals, then no trailing zeros and
// no trailing point (10000, 500123.45).
QString offset_field_text(double metres);

// `export_ldp_definitions`: the form checked, a save dialog, then the backup written over the
// chosen file (the dialog has asked before an existing one), whole or not at all.
void export_ldp_definitions(MainWindowState& window, const CoreContext& core);

// `import_ldp_definitions`: an open dialog, then every definition of the file checked before
// any is added; each one added is noted in `core.ldp_imports`.
void import_ldp_definitions(MainWindowState& window, const CoreContext& core);

// The imported definition the form shows, or null: one whose code is "my:" and the form's
// name, and whose definition is the form's (`form`, validated): the texts the import put in
// the form for it, or the same PROJ string and WKT.
const ImportedLdp* imported_in_form(const MainWindowState& window, const LdpDefinition& form,
                                    const LdpImports& imports);

}  // namespace ferlo::gui
