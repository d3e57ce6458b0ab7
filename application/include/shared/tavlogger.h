#pragma once

#include <QString>

#include <functional>

// The host's process-wide logger. Callers gate their own lines by level():
// errors when level() > 2, warnings when level() > 3, debug lines when level() > 6.
class TavLogger
{
public:
    enum class Severity
    {
        Debug,
        Warning,
        Error
    };
    using Sink = std::function<void(Severity, const QString &)>;

    TavLogger();
    virtual ~TavLogger();

    virtual int level() const;
    void setLevel(int level);

    void debug(const QString &line);
    void warning(const QString &line);
    void error(const QString &line);

    // Replaces the stderr writer, e.g. to capture lines in tests; an empty sink restores stderr.
    void setSink(Sink sink);

    static QString severityName(Severity severity);

private:
    void write(Severity severity, const QString &line);

    int m_level = 3;
    Sink m_sink;
};

// Never null, never owned by the caller. Every name returns the same process-wide logger.
TavLogger *logger(const QString &name);
