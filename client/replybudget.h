#pragma once

#include <QtGlobal>

class ConfigMgr;

namespace corvaneclient {

// The bytes of reply bodies a client holds at once (collected or inflated, not yet handed
// to the host), within one bound for all of them: each reply has a bound of its own, but
// many replies under their bounds would still add up to more than a telephone has.
class ReplyBudget
{
public:
    static constexpr qint64 DefaultMaxBytes = qint64(64) * 1024 * 1024;

    // The bound from "CvOvqMaxTotalReplyBytes": empty or absent gives the default, as does a
    // value that is not a positive whole number (with a warning naming the key).
    static qint64 configuredMax(ConfigMgr *config);

    void setLimit(qint64 limit) { m_limit = limit; }
    qint64 limit() const { return m_limit; }
    qint64 held() const { return m_held; }
    // What may still be taken.
    qint64 room() const { return qMax<qint64>(m_limit - m_held, 0); }
    // Takes `bytes` when they fit within the bound; false (and nothing taken) when not.
    bool take(qint64 bytes);
    void give(qint64 bytes);

private:
    qint64 m_limit = DefaultMaxBytes;
    qint64 m_held = 0;
};

// The bound of one reply's body from "CvOvqMaxReplyBytes", read the same way.
qint64 configuredReplyMax(ConfigMgr *config);

// Names of the two bound keys, for log lines.
extern const char *const kReplyMaxKey;
extern const char *const kTotalMaxKey;

// Default of the bound of one reply, and the largest bound either key can set: far beyond
// any reply a telephone needs, and within what one text can hold.
constexpr qint64 kDefaultReplyMaxBytes = qint64(16) * 1024 * 1024;
constexpr qint64 kLargestMaxBytes = qint64(1024) * 1024 * 1024;

} // namespace corvaneclient
