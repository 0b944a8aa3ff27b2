#include "host/qt/font_warnings.h"

#include <QString>
#include <QtGlobal>

namespace tarnel {
namespace {

// Qt hands back its default handler when none was installed.
QtMessageHandler previous = nullptr;

void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg &&
      message.trimmed().startsWith(QLatin1String("OpenType support missing for")))
    return;
  previous(type, context, message);
}

}  // namespace

void DropFontFallbackWarnings() {
  const QtMessageHandler before = qInstallMessageHandler(Filter);
  if (before != Filter) previous = before;
}

}  // namespace tarnel
