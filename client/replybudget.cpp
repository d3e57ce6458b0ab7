#include "replybudget.h"

#include "corvaneclient_p.h"

#include "configmgr.h"
#include "settingskeys.h"

namespace corvaneclient {

const char *const kReplyMaxKey = SettingsKeys::kMaxReplyBytes;
const char *const kTotalMaxKey = SettingsKeys::kMaxTotalReplyBytes;

namespace {

// A byte bound from `key`: empty or absent gives `fallback`, a value that is not a positive
// whole number gives it too (with a warning), and a value above the largest is cut to it.
qint64 configuredBound(ConfigMgr *config, const char *key, qint64 fallback)
{
    const QString text = config->get<QString>(key, QString()).trimmed();
    if (text.isEmpty())
        return fallback;
    bool whole = false;
    const qint64 value = text.toLongLong(&whole);
    if (!whole || value <= 0) {
        if (warningsOn())
            logger("")->warning(
                QStringLiteral(
                    "ReplySizeGuard: \"%1\" is not a positive whole number ('%2'); the bound is %3 bytes")
                    .arg(QLatin1String(key), text, QString::number(fallback)));
        return fallback;
    }
    if (value > kLargestMaxBytes) {
        if (warningsOn())
            logger("")->warning(
                QStringLiteral("ReplySizeGuard: \"%1\" is above %2 bytes; the bound is %2 bytes")
                    .arg(QLatin1String(key), QString::number(kLargestMaxBytes)));
        return kLargestMaxBytes;
    }
    return value;
}

} // namespace

qint64 ReplyBudget::configuredMax(ConfigMgr *config)
{
    return configuredBound(config, kTotalMaxKey, DefaultMaxBytes);
}

bool ReplyBudget::take(qint64 bytes)
{
    if (bytes > room())
        return false;
    m_held += bytes;
    return true;
}

void ReplyBudget::give(qint64 bytes)
{
    m_held = qMax<qint64>(m_held - bytes, 0);
}

qint64 configuredReplyMax(ConfigMgr *config)
{
    return configuredBound(config, kReplyMaxKey, kDefaultReplyMaxBytes);
}

} // namespace corvaneclient
