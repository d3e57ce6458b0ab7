#include "completionwords.h"

#include "configmgr.h"
#include "exitcodes.h"
#include "factory.h"
#include "installlayout.h"
#include "operations.h"
#include "pluginhost.h"
#include "settingslint.h"

#include <QTextStream>

namespace {

void printWords(QStringList words)
{
    words.removeDuplicates();
    words.sort();
    QTextStream out(stdout);
    for (const QString &word : words)
        out << word << QLatin1Char('\n');
}

int printSettingKeys()
{
    QString error;
    if (!PluginHost::load(InstallLayout::defaultPluginPath(), &error))
        return ExitUsage;
    // The plug-in declares its keys when it starts, whether or not a server is configured.
    QStringList keys;
    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    const auto connection = QObject::connect(
        config, &ConfigMgr::configInstalled, config,
        [&keys](const QStringList &declared) { keys += declared; }, Qt::DirectConnection);
    PluginHost host;
    host.start(1000);
    QObject::disconnect(connection);
    if (keys.isEmpty())
        return ExitUsage;
    printWords(keys + SettingsLint::hostKeys());
    return ExitAnswered;
}

int printFields(const QString &operationName)
{
    const OperationInfo *operation = findOperation(operationName);
    if (!operation)
        return ExitUsage;
    QStringList fields;
    for (const RequestForm &form : operation->forms)
        fields += form.members + form.neededMembers();
    printWords(fields);
    return ExitAnswered;
}

} // namespace

int runCompletionWords(const QStringList &arguments)
{
    if (arguments.size() == 1 && arguments.first() == QLatin1String("settings"))
        return printSettingKeys();
    if (arguments.size() == 2 && arguments.first() == QLatin1String("fields"))
        return printFields(arguments.at(1));
    return ExitUsage;
}
