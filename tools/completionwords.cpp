/*
 * Answers the hidden bash-completion requests. runCompletionWords chooses a word set from the
 * argument count and the first word, and printWords deduplicates, sorts and prints that set. Any
 * other shape of arguments returns ExitUsage and prints nothing.
 */
#include "completionwords.h"

#include "exitcodes.h"
#include "operations.h"
#include "settingskeys.h"

#include <QTextStream>

namespace {

// The list is taken by value, so removing duplicates and sorting never touch the caller's list;
// each word goes on its own line.
void printWords(QStringList words)
{
    words.removeDuplicates();
    words.sort();
    QTextStream out(stdout);
    for (const QString &word : words)
        out << word << QLatin1Char('\n');
}

// Every key the plug-in reads, declared or not: the list the settings warnings check against.
int printSettingKeys()
{
    printWords(SettingsKeys::names(SettingsKeys::Use::Declared) +
               SettingsKeys::names(SettingsKeys::Use::ReadOnly));
    return ExitAnswered;
}

int printFields(const QString &operationName)
{
    const OperationInfo *operation = findOperation(operationName);
    if (!operation)
        return ExitUsage;
    QStringList fields;
    // Each form adds its members and the members it needs, so a field used by several forms
    // appears only once after printWords removes duplicates.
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
