#include "deviceroot.h"

#include "devicepaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace corvanetest {

DeviceRoot::DeviceRoot()
{
    DevicePaths::setRoot(m_dir.path());
}

DeviceRoot::~DeviceRoot()
{
    DevicePaths::setRoot(QString());
}

bool DeviceRoot::put(const QString &source, const QString &devicePath)
{
    const QString target = DevicePaths::resolve(devicePath);
    return QDir().mkpath(QFileInfo(target).absolutePath()) && QFile::copy(source, target);
}

bool DeviceRoot::putCert(const QString &fixtureName, const QString &devicePath)
{
    return put(QStringLiteral(CORVANE_TEST_CERTS_DIR "/") + fixtureName, devicePath);
}

} // namespace corvanetest
