/*
 * Builds the version report from the application version, the plug-in at the host options' path,
 * and Qt's run-time and build-time versions. A missing plug-in is reported with the path that was
 * looked up.
 */
#include "versiontext.h"

#include "hostsetup.h"

#include <QCoreApplication>
#include <QFileInfo>

QString versionText(const CliArguments &arguments)
{
    const QString pluginPath = hostOptions(arguments).pluginPath;
    const QFileInfo plugin(pluginPath);
    QString pluginText;
    if (!plugin.exists()) {
        pluginText = QStringLiteral("not found at %1").arg(pluginPath);
    } else {
        // The library's version is the part of its real file name after ".so.".
        const QString realName = QFileInfo(plugin.canonicalFilePath()).fileName();
        const int so = realName.indexOf(QLatin1String(".so."));
        // A link resolving to libx.so.1.2 gives "1.2"; a real name without ".so." gives "unknown".
        pluginText = QStringLiteral("%1 (%2)").arg(so < 0 ? QStringLiteral("unknown") : realName.mid(so + 4),
                                                   plugin.absoluteFilePath());
    }
    return QStringLiteral("corvane %1\nplug-in version %2\nQt %3 (built with %4)\n")
        .arg(QCoreApplication::applicationVersion(), pluginText, QString::fromLatin1(qVersion()),
             QStringLiteral(QT_VERSION_STR));
}
