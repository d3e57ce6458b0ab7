#pragma once

#include "benchoptions.h"
#include "inprocess.h"
#include "measure.h"
#include "networkrun.h"
#include "pluginhost.h"
#include "pluginside.h"
#include "scalerun.h"
#include "servercontrol.h"
#include "timerrun.h"
#include "wrkrun.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class PlainSide;

// One run of every measure, in this order: timers, translation, throughput, latency,
// the wrk ceiling, scale. The sides share the process (and so the machine's noise);
// only the scale measure runs each side in a fresh child process.
class BenchRun
{
public:
    using HeaderList = QList<QPair<QByteArray, QByteArray>>;

    explicit BenchRun(const BenchOptions &options);
    ~BenchRun();

    // Runs the sections the options ask for and prints the report. Exit code.
    int exec();

    // The scale measure of one side, as the child process runs it.
    static int execScaleChild(const BenchOptions &options);

    // The plain side's request (URL and headers) as one command-line argument, and back.
    static QByteArray encodeRequest(const QUrl &url, const HeaderList &headers);
    static bool decodeRequest(const QString &text, QUrl *url, HeaderList *headers);

private:
    void runTimers();
    void startPlugin();
    void runInProcess();
    void prepareRequests();
    void runThroughput();
    void runLatency();
    void runWrk();
    void runScale();
    void runInstructions();
    void stopSides();
    // The report, section by section, in the order of the measures.
    Report buildReport() const;
    QString noPluginNote() const;
    // The scale figures of the two sides, empty where a side has none.
    struct ScaleSides
    {
        bool havePlugin;
        scalerun::Figures plugin;
        bool havePlain;
        scalerun::Figures plain;
    };
    ScaleSides scaleSides() const;
    void reportTranslation(Report &report) const;
    void reportThroughput(Report &report) const;
    void reportWrk(Report &report) const;
    void reportLatency(Report &report) const;
    void reportScaleMemory(Report &report) const;
    void reportScaleCancel(Report &report) const;
    void reportScaleMemoryReturned(Report &report) const;
    void reportScaleSendCost(Report &report) const;
    void reportTimers(Report &report) const;

    std::optional<scalerun::Figures> scaleInChild(const QString &side, QString *problem) const;

    BenchOptions m_options;
    ServerControl m_server;
    QString m_machine;

    PluginHost m_host;
    BenchPluginSettings m_settings;
    QString m_pluginProblem;
    std::unique_ptr<PluginSide> m_plugin;
    std::unique_ptr<PlainSide> m_plain;
    bool m_pluginRan = false;
    quint32 m_pluginSeq = 1;
    quint32 m_plainSeq = 1;
    QUrl m_url;
    HeaderList m_headers;
    QString m_requestNote;

    std::optional<timerrun::TickFigures> m_ticks;
    std::optional<inprocess::Results> m_inprocess;

    bool m_ranThroughput = false;
    networkrun::Throughput m_plainThroughput;
    networkrun::Throughput m_pluginThroughput;
    QStringList m_rounds;
    std::vector<double> m_plainCpu; // per round
    std::vector<double> m_pluginCpu;
    int m_pluginErrorLines = 0;
    QString m_pluginFirstError;

    bool m_ranLatency = false;
    networkrun::Latency m_plainLatency;
    networkrun::Latency m_pluginLatency;
    QStringList m_latencyRounds;

    std::optional<wrkrun::Result> m_wrk;

    std::vector<Measure> m_instructions;

    bool m_ranScale = false;
    std::optional<scalerun::Figures> m_plainScale;
    std::optional<scalerun::Figures> m_pluginScale;
    QString m_plainScaleProblem;
    QString m_pluginScaleProblem;
};
