#include "quietlogs.h"

#include <QtGlobal>

#include <utility>

void quietLogs(TavLogger::Sink sink)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    logger(QString())->setSink(std::move(sink));
}
