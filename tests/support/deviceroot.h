#pragma once

// A device file tree of its own, in a temporary folder, used as the root prefix
// (DevicePaths::setRoot) while the object lives.

#include <QString>
#include <QTemporaryDir>

namespace corvanetest {

class DeviceRoot
{
public:
    DeviceRoot();
    ~DeviceRoot();
    DeviceRoot(const DeviceRoot &) = delete;
    DeviceRoot &operator=(const DeviceRoot &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

    // Copies `source` to `devicePath` ("/etc/...") under the root, making folders.
    bool put(const QString &source, const QString &devicePath);
    // Copies a TLS fixture of tests/support/certs.
    bool putCert(const QString &fixtureName, const QString &devicePath);
    // Copies the shipped request configuration (device/) to its place under the root.
    bool putShippedRequestConfig();
    // Writes `content` to `devicePath` under the root, making folders.
    bool write(const QString &devicePath, const QByteArray &content);

private:
    QTemporaryDir m_dir;
};

} // namespace corvanetest
