#include "devicepaths.h"

#include <QDir>

namespace {

struct RootState
{
    QString explicitRoot;
    QString fallbackRoot;
};

RootState &state()
{
    static RootState rootState;
    return rootState;
}

} // namespace

namespace DevicePaths {

QString root()
{
    if (!state().explicitRoot.isEmpty())
        return state().explicitRoot;
    const QString fromEnvironment = qEnvironmentVariable("CORVANE_ROOT");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    if (!state().fallbackRoot.isEmpty())
        return state().fallbackRoot;
    return QStringLiteral("/");
}

void setRoot(const QString &root)
{
    state().explicitRoot = root;
}

void setFallbackRoot(const QString &root)
{
    state().fallbackRoot = root;
}

QString resolve(const QString &devicePath)
{
    const QString prefix = root();
    if (prefix == QLatin1String("/"))
        return devicePath;
    // Keep a trailing "/" of the device path: callers append file patterns to folders.
    QString joined = QDir::cleanPath(prefix + QLatin1Char('/') + devicePath);
    if (devicePath.endsWith(QLatin1Char('/')) && !joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    return joined;
}

} // namespace DevicePaths
