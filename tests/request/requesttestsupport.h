#pragma once

#include <QStringList>
#include <QtTest>

#include <map>

using TextMap = std::map<QString, QString>;

namespace QTest {
// Readable QCOMPARE failures for query and header maps.
template <> inline char *toString(const TextMap &map)
{
    QStringList items;
    for (const auto &item : map)
        items.append(QStringLiteral("%1=%2").arg(item.first, item.second));
    return qstrdup(items.join(QStringLiteral(", ")).toUtf8().constData());
}
} // namespace QTest
