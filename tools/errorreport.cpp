/*
 * Prefixes the message with "corvane: ", adds a newline and writes it to standard error in the
 * local 8-bit encoding.
 */
#include "errorreport.h"

#include <QByteArray>

#include <cstdio>

void reportError(const QString &message)
{
    const QByteArray line = (QStringLiteral("corvane: ") + message + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}
