/*
 * Gives a test its own device file tree. It creates a temporary folder and sets it as the
 * DevicePaths root for the object's lifetime. It then places files at device paths, resolved under
 * that root, by copying fixtures or writing bytes.
 */
#include "deviceroot.h"

#include "devicepaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace corvanetest {

DeviceRoot::DeviceRoot()
{
    // Removed by hand, and only inside the system's temporary folder: a QTemporaryDir whose
    // path went wrong would otherwise remove the current directory with it.
    m_dir.setAutoRemove(false);
    DevicePaths::setRoot(m_dir.path());
}

DeviceRoot::~DeviceRoot()
{
    // The root is cleared before the folder is deleted, so nothing resolves into it while it is
    // being removed.
    DevicePaths::setRoot(QString());
    const QString path = QFileInfo(m_dir.path()).absoluteFilePath();
    const QString temp = QDir(QDir::tempPath()).absolutePath() + QLatin1Char('/');
    // Removal needs an absolute path strictly inside the temporary folder. The prefix carries a
    // trailing slash, so with a temp prefix of "/tmp/", a path of "/tmp" or "/tmpx" fails, while
    // "/tmp/abc" passes.
    if (m_dir.isValid() && QFileInfo(m_dir.path()).isAbsolute() && path.startsWith(temp) &&
        path.size() > temp.size())
        QDir(path).removeRecursively();
}

bool DeviceRoot::put(const QString &source, const QString &devicePath)
{
    const QString target = DevicePaths::resolve(devicePath);
    // Parent folders are made first. QFile::copy does not overwrite an existing target, so putting
    // the same device path twice returns false.
    return QDir().mkpath(QFileInfo(target).absolutePath()) && QFile::copy(source, target);
}

bool DeviceRoot::putShippedRequestConfig()
{
    const QString devicePath = QLatin1String(DevicePaths::kRequestConfig);
    // The source is the device folder in the source tree plus the same device path, so the file
    // lands where it sits in the shipped tree.
    return put(QStringLiteral(CORVANE_SOURCE_DIR "/device") + devicePath, devicePath);
}

bool DeviceRoot::write(const QString &devicePath, const QByteArray &content)
{
    const QString target = DevicePaths::resolve(devicePath);
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return false;
    QFile file(target);
    // A short write counts as failure, not only a failed open.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool DeviceRoot::putCert(const QString &fixtureName, const QString &devicePath)
{
    return put(QStringLiteral(CORVANE_TEST_CERTS_DIR "/") + fixtureName, devicePath);
}

} // namespace corvanetest
