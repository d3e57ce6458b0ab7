#pragma once

#include <QString>
#include <QTextStream>

#include <optional>
#include <vector>

// One line of the report. `peer` is the figure the value is set against: the plain
// QNetworkAccessManager figure from the same run where the measure has one, otherwise
// the target's bound. `ratio` is value / peer.
struct Measure
{
    enum class Verdict
    {
        Met,
        Missed,
        Info,        // no target of its own
        Unavailable, // could not be measured in this run (see note)
    };

    QString name;
    std::optional<double> value;
    QString unit;
    std::optional<double> peer;
    QString target; // what is asked, for the human table
    Verdict verdict = Verdict::Info;
    QString note;

    std::optional<double> ratio() const;
};

// Builders for the common shapes of a line.
namespace measures {

// A value checked against an upper bound; the bound is the peer.
Measure atMost(const QString &name, std::optional<double> value, const QString &unit, double bound,
               const QString &target);
// A value set against a peer figure, with an optional check on the result.
Measure versus(const QString &name, std::optional<double> value, std::optional<double> peer,
               const QString &unit, const QString &target = QString(),
               std::optional<bool> met = std::nullopt);
Measure unavailable(const QString &name, const QString &unit, const QString &why);

} // namespace measures

class Report
{
public:
    void add(Measure measure) { m_measures.push_back(std::move(measure)); }
    void add(const std::vector<Measure> &more);
    const std::vector<Measure> &all() const { return m_measures; }

    void printTable(QTextStream &out) const;
    // One compact JSON object per line and measure:
    // {"name":..,"value":..,"unit":..,"peer":..,"ratio":..}; null where there is no figure.
    void printJson(QTextStream &out) const;

    bool allTargetsMet() const;

private:
    std::vector<Measure> m_measures;
};

QString formatNumber(double value);
