// Path texts by the Windows rules on every platform: '\' and '/' both separate, and a drive
// letter ("D:") starts a path. These work on the text only; the file system is not asked.
#pragma once

#include <QString>
#include <optional>

namespace ferlo::gui {

// The last component, ignoring trailing separators and "." components; nothing for a path
// that is only a drive, a root or empty.
std::optional<QString> last_component(const QString& path);

// The last component without its final extension; a name whose only dot is its first
// character, and "..", are kept whole; "output" when there is no last component.
QString file_stem(const QString& path);

// The path with its last component replaced by `name`, or `name` appended when it has none.
QString with_last_component(const QString& path, const QString& name);

// The path without its last component and the separators before it (a root or a drive keeps
// its own); nothing when no folder part is left ("site.las").
std::optional<QString> parent_folder(const QString& path);

// The path with the extension of its last component replaced by `ext`, or `ext` added when it
// has none; a path whose last component is "..", or that has none, is returned unchanged.
QString with_extension(const QString& path, const QString& ext);

// Whether two path texts name the same path, compared component by component: either slash
// separates, repeated and trailing separators do not count, nor does a "." component other
// than a leading one, and a drive letter's case does not count; letter case elsewhere does.
bool same_path_text(const QString& a, const QString& b);

// "{stem}_{suffix}.{ext}" beside the input: the default output of a page.
QString default_output_name(const QString& input, const QString& suffix, const QString& ext);

}  // namespace ferlo::gui
