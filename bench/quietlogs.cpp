#include "quietlogs.h"

#include <QLoggingCategory>
#include <QtGlobal>

#include <utility>

void quietLogs(TavLogger::Sink sink)
{
    // Qt's logging rules are read now, as a host has read them before it loads a plug-in:
    // not inside a measured window.
    QLoggingCategory::defaultCategory();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    logger(QString())->setSink(std::move(sink));
}
