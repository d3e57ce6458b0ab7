/*
 * Finds the default plug-in library, device tree and simulator. Each has a build-tree path from
 * compile-time constants and an installed path relative to the binary's folder. ordered puts the
 * build-tree path first when corvane runs from the build tools folder. pick then takes the first
 * path that exists, or else the preferred one, so that error messages name it.
 */
#include "installlayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

QString fromBinDir(const char *relative)
{
    // cleanPath folds ".." segments, so "bin/../lib" becomes "lib".
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QLatin1String(relative));
}

// The first candidate that exists, else the first one (so that errors name it).
QString pick(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return candidates.first();
}

QStringList ordered(const QString &built, const QString &installed)
{
    return InstallLayout::runningFromBuildTree() ? QStringList{built, installed}
                                                 : QStringList{installed, built};
}

} // namespace

namespace InstallLayout {

bool runningFromBuildTree()
{
    // QFileInfo equality compares the two paths as files, not only as text.
    return QFileInfo(QCoreApplication::applicationDirPath()) ==
           QFileInfo(QStringLiteral(CORVANE_BUILD_TOOLS_DIR));
}

QString defaultPluginPath()
{
    return pick(ordered(QStringLiteral(CORVANE_BUILD_PLUGIN),
                        fromBinDir(CORVANE_REL_LIBDIR "/" CORVANE_PLUGIN_FILE_NAME)));
}

QString defaultDeviceRoot()
{
    return pick(ordered(QStringLiteral(CORVANE_SOURCE_DEVICE_TREE), fromBinDir(CORVANE_REL_DEVICE_TREE)));
}

QString simulatorPath()
{
    return pick(ordered(QStringLiteral(CORVANE_BUILD_SIM), fromBinDir("corvane-sim")));
}

} // namespace InstallLayout
