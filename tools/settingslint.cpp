/*
 * Checks a settings file and the --setting pairs against the keys the plug-in declares while it
 * starts, plus fixed host keys and undeclared plug-in keys. Each problem becomes a warning, with
 * the nearest known key suggested for a misspelt one. startHostWithSettingsCheck collects the keys
 * from ConfigMgr::configInstalled during startHost, lints, and sends each warning through
 * reportError. It returns the start result whatever the warnings are.
 */
#include "settingslint.h"

#include "commands.h"
#include "configmgr.h"
#include "factory.h"
#include "hostsetup.h"
#include "pluginhost.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

// Levenshtein distance that ignores case, kept in two rows of b.size()+1 cells. For example,
// "HttpVerifyper" against "HttpVerifyPeer" gives 1: one inserted 'e' once both are folded to lower
// case.
int editDistance(const QString &a, const QString &b)
{
    std::vector<int> previous(static_cast<size_t>(b.size()) + 1);
    std::vector<int> current(previous.size());
    // First row: turning an empty prefix of a into j characters of b takes j insertions.
    for (size_t j = 0; j < previous.size(); ++j)
        previous[j] = static_cast<int>(j);
    for (int i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int substitution = previous[static_cast<size_t>(j - 1)] +
                                     (a.at(i - 1).toLower() == b.at(j - 1).toLower() ? 0 : 1);
            current[static_cast<size_t>(j)] =
                std::min({previous[static_cast<size_t>(j)] + 1, current[static_cast<size_t>(j - 1)] + 1,
                          substitution});
        }
        // After the swap, previous holds the row just computed, so the result is read from
        // previous; when a is empty that is the first row itself.
        std::swap(previous, current);
    }
    return previous[static_cast<size_t>(b.size())];
}

} // namespace

SettingsLint::SettingsLint(QStringList knownKeys) : m_knownKeys(std::move(knownKeys)) {}

const QStringList &SettingsLint::hostKeys()
{
    static const QStringList keys{
        QStringLiteral("PlatformMode"),
        QStringLiteral("PrivacyNetworkExpiredTime"),
        QStringLiteral("HttpVerifyPeer"),
        QStringLiteral("DeviceSecurityHostnameVerifyEnable"),
        QStringLiteral("DeviceNetworkConnectExpiredTime"),
        QStringLiteral("DeviceNetworkHttpCustomUserAgent"),
        QStringLiteral("CurrentPhoneModel"),
        QStringLiteral("CurrentSoftwareBuild"),
        QStringLiteral("CurrentSoftwareVersion"),
        QStringLiteral("CurrentEnetcfgMacaddr"),
        QStringLiteral("CurrentFabSerialNumber"),
    };
    return keys;
}

const QStringList &SettingsLint::undeclaredPluginKeys()
{
    static const QStringList keys{
        QStringLiteral("CvOvqMaxReplyBytes"),
        QStringLiteral("CvOvqHttp2Enable"),
    };
    return keys;
}

QString SettingsLint::nearestKey(const QString &key) const
{
    QString best;
    // A candidate must lie at distance at most max(2, size/4): 5 for a 20-character key, 2 for an
    // 8-character one. The comparison is strict, so on a tie the earlier known key stays.
    int bestDistance = std::max(2, static_cast<int>(key.size()) / 4) + 1;
    for (const QString &known : m_knownKeys) {
        const int distance = editDistance(key, known);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = known;
        }
    }
    return best;
}

QString SettingsLint::unknownKeyText(const QString &key) const
{
    // An empty list means no declared keys, so key names are not checked at all; an exact,
    // case-sensitive match counts as known.
    if (m_knownKeys.isEmpty() || m_knownKeys.contains(key))
        return QString();
    const QString nearest = nearestKey(key);
    if (nearest.isEmpty())
        return QStringLiteral("unknown key \"%1\" (the plug-in does not read it)").arg(key);
    return QStringLiteral("unknown key \"%1\" (did you mean %2?)").arg(key, nearest);
}

QStringList SettingsLint::checkFile(const QString &path) const
{
    QStringList warnings;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return warnings;
    QTextStream in(&file);
    // Read as UTF-8 whatever the locale.
    in.setCodec("UTF-8");
    // Lines before any section header count as [General]. Under another section key names go
    // unchecked, but lines without "=" are still reported.
    bool inOtherSection = false;
    int lineNumber = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        ++lineNumber;
        const QString where = QStringLiteral("settings file \"%1\", line %2: ").arg(path).arg(lineNumber);
        // ';' and '#' mark a comment only at the start of the trimmed line.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // The name is trimmed and compared without case, so "[ general ]" counts as General.
            const QString section = line.mid(1, line.indexOf(QLatin1Char(']')) - 1).trimmed();
            inOtherSection = section.compare(QLatin1String("General"), Qt::CaseInsensitive) != 0;
            if (inOtherSection)
                warnings.append(where + QStringLiteral("section [%1] is not read: its keys are ignored "
                                                       "(only [General] or no section)")
                                            .arg(section));
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // This check comes before the section skip, so a line without "=" is reported in any
        // section.
        if (equals < 0) {
            warnings.append(where + QStringLiteral("no \"=\" in \"%1\": the line is ignored").arg(line));
            continue;
        }
        if (inOtherSection)
            continue;
        // The key is the trimmed text before the first '='; the value is not checked.
        const QString text = unknownKeyText(line.left(equals).trimmed());
        if (!text.isEmpty())
            warnings.append(where + text);
    }
    return warnings;
}

QStringList SettingsLint::checkSettings(const KeyValueList &settings) const
{
    QStringList warnings;
    // No line numbers here: each unknown key is prefixed with its --setting name instead.
    for (const auto &setting : settings) {
        const QString text = unknownKeyText(setting.first);
        if (!text.isEmpty())
            warnings.append(QStringLiteral("--setting %1: %2").arg(setting.first, text));
    }
    return warnings;
}

bool startHostWithSettingsCheck(PluginHost *host, const CliArguments &arguments, QString *error)
{
    QStringList declared;
    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    // Connected before startHost, and direct, so keys announced during start land in the local
    // list. The connection is dropped right after, so later installs never touch it.
    const auto connection = QObject::connect(
        config, &ConfigMgr::configInstalled, config,
        [&declared](const QStringList &keys) { declared += keys; }, Qt::DirectConnection);
    const HostOptions options = hostOptions(arguments);
    const bool started = startHost(*host, options, error);
    QObject::disconnect(connection);

    // Host and undeclared keys are added only when the plug-in declared some. Otherwise known
    // stays empty, and only section and "=" problems are reported.
    QStringList known = declared;
    if (!known.isEmpty())
        known += SettingsLint::hostKeys() + SettingsLint::undeclaredPluginKeys();
    const SettingsLint lint(known);
    QStringList warnings;
    // File warnings come before --setting warnings.
    if (!options.configFile.isEmpty())
        warnings += lint.checkFile(options.configFile);
    warnings += lint.checkSettings(options.settings);
    for (const QString &warning : warnings)
        reportError(QStringLiteral("warning: ") + warning);
    // Warnings never change the result: it is startHost's alone.
    return started;
}
