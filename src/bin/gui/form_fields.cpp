#include "bin/gui/form_fields.hpp"

#include <string>

#include "base/unicode.hpp"

namespace ferlo::gui {

QString trim_white(const QString& text) {
  const std::string utf8 = text.toStdString();
  const std::string_view kept = trim_unicode_white(utf8);
  return QString::fromUtf8(kept.data(), static_cast<qsizetype>(kept.size()));
}

}  // namespace ferlo::gui
