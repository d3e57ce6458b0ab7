#pragma once

#include <QString>

#include <functional>

// The host's process-wide logger. Callers gate their own lines by level(), through
// errorsOn() (level() > 2), warningsOn() (> 3) and debugOn() (> 6).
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

    // The gates: the one place that says which level lets which lines through.
    bool errorsOn() const { return level() > 2; }
    bool warningsOn() const { return level() > 3; }
    bool debugOn() const { return level() > 6; }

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
