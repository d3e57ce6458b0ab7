#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// corvane-sim as a child process: started, its listening URL read from its first line
// of output, stopped when this object goes away.
class SimulatorProcess
{
public:
    // What becomes of the simulator's request log (its standard error).
    enum class LogMode
    {
        Discard,
        Forward, // to this process's standard error
        Capture, // kept for stopAndReadLog()
    };

    SimulatorProcess() = default;
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // Starts `program` with `arguments` and waits up to `timeoutMs` for the port.
    bool start(const QString &program, const QStringList &arguments, LogMode logMode, int timeoutMs,
               QString *error);
    // Stops the simulator (if it runs) and returns what it logged, in Capture mode.
    QByteArray stopAndReadLog();

    int port() const { return m_port; }
    QString url() const { return m_url; }

private:
    QProcess m_process;
    int m_port = 0;
    QString m_url;
};
