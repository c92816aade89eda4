// The site projections that imports of LDP backups made usable and that "Create" has not saved
// yet. Create saves one of them, as it was made usable, when the form still shows it. UI thread
// only.
#pragma once

#include <vector>

#include "crs/catalogue.hpp"
#include "crs/ldp.hpp"

namespace ferlo::gui {

struct ImportedLdp {
  LdpDefinition definition;  // as read from the backup
  const CrsEntry* entry;     // its live preset; the live list never moves or drops an entry
};

struct LdpImports {
  std::vector<ImportedLdp> unsaved;
};

}  // namespace ferlo::gui
