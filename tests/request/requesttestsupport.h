#pragma once

#include "devicepaths.h"
#include "tavlogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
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

// Captures the logger's lines (all levels) for the life of the object.
class LogCapture
{
public:
    explicit LogCapture(int level = 3) : previousLevel(logger("")->level())
    {
        logger("")->setLevel(level);
        logger("")->setSink([this](TavLogger::Severity severity, const QString &line) {
            (severity == TavLogger::Severity::Error ? errors : other).append(line);
        });
    }
    ~LogCapture()
    {
        logger("")->setSink({});
        logger("")->setLevel(previousLevel);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList errors;
    QStringList other;

private:
    int previousLevel;
};

// A device root of our own in a temporary folder, made the process's root while it lives.
class TempDeviceRoot
{
public:
    static QString requestCfgDevicePath()
    {
        return QStringLiteral("/etc/TavApplication/module/ExternalProxy/corvane_request_cfg.json");
    }

    TempDeviceRoot() { DevicePaths::setRoot(dir.path()); }
    ~TempDeviceRoot() { DevicePaths::setRoot(QString()); }
    TempDeviceRoot(const TempDeviceRoot &) = delete;
    TempDeviceRoot &operator=(const TempDeviceRoot &) = delete;

    bool isValid() const { return dir.isValid(); }

    // Writes `content` to the device path under this root; true on success.
    bool write(const QString &devicePath, const QByteArray &content) const
    {
        const QString path = dir.path() + devicePath;
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    }
    bool writeRequestCfg(const QByteArray &content) const { return write(requestCfgDevicePath(), content); }
    QString resolvedRequestCfg() const { return dir.path() + requestCfgDevicePath(); }

private:
    QTemporaryDir dir;
};
