// The rules for reading a form's text fields.
#pragma once

#include <QString>

namespace ferlo::gui {

// The text without Unicode white space at either end.
QString trim_white(const QString& text);

}  // namespace ferlo::gui
