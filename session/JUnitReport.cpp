/*
 * Turns a run's verdicts into XML in memory, and puts the bytes on disk in a separate step.
 * JUnitReport walks the verdicts in order, one testcase for each, and carries the time of the
 * previous one along for steps without a duration of their own. Writing and checking a path both
 * go through QSaveFile, so a failure leaves an earlier report there as it was.
 */
#include "session/JUnitReport.h"

#include <QDateTime>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <stdexcept>

namespace hexframe {

namespace {

// Six decimals keep the value to the microsecond: 1234567 gives 1.234567, with a point whatever
// the locale.
QString Seconds(Micros us)
{
    return QString::number(double(us) / 1e6, 'f', 6);
}

} // namespace

QByteArray JUnitReport(const QString &name, const SequenceRun &run, Micros startedAt,
                       Micros endedAt)
{
    const std::vector<SequenceRun::Verdict> &verdicts = run.verdicts();
    const QString tests = QString::number(verdicts.size());
    const QString failed = QString::number(run.failures());
    const QString time = Seconds(endedAt - startedAt);

    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), name);
    xml.writeAttribute(QStringLiteral("tests"), tests);
    xml.writeAttribute(QStringLiteral("failures"), failed);
    xml.writeAttribute(QStringLiteral("time"), time);
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), name);
    xml.writeAttribute(QStringLiteral("tests"), tests);
    xml.writeAttribute(QStringLiteral("failures"), failed);
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"), time);
    // startedAt has to count from the Unix epoch, since it is cut to milliseconds here and written
    // as UTC.
    xml.writeAttribute(
        QStringLiteral("timestamp"),
        QDateTime::fromMSecsSinceEpoch(startedAt / 1000, Qt::UTC).toString(Qt::ISODate));
    Micros previous = startedAt;
    for (const SequenceRun::Verdict &v : verdicts) {
        const std::string step = v.step->title();
        QString title =
            QStringLiteral("line %1: %2").arg(v.step->line).arg(QString::fromStdString(step));
        if (v.pass > 0)
            title += QStringLiteral(" (turn %1)").arg(v.pass);
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("classname"), name);
        xml.writeAttribute(QStringLiteral("name"), title);
        // A negative took means the step has no duration of its own, so it gets the gap since the
        // previous verdict, or since the start for the first. With took -1, previous 5000000 and
        // at 5200000 this writes 0.200000.
        xml.writeAttribute(QStringLiteral("time"),
                           Seconds(v.took >= 0 ? v.took : std::max<Micros>(0, v.at - previous)));
        if (!v.passed) {
            xml.writeStartElement(QStringLiteral("failure"));
            xml.writeAttribute(QStringLiteral("message"), QString::fromStdString(v.why));
            // The title's first word is the type; without a space, find returns npos and substr
            // takes the whole title.
            xml.writeAttribute(QStringLiteral("type"),
                               QString::fromStdString(step.substr(0, step.find(' '))));
            xml.writeCharacters(QStringLiteral("%1, line %2: %3")
                                    .arg(name)
                                    .arg(v.step->line)
                                    .arg(QString::fromStdString(v.why)));
            xml.writeEndElement();
        }
        xml.writeEndElement();
        previous = v.at;
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

void WriteJUnitReport(const QString &path, const QByteArray &report)
{
    // The bytes go to a temporary file that replaces path only in commit. When a step fails, the
    // later ones are skipped and the temporary file is discarded.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(report) != report.size() || !file.commit())
        throw std::runtime_error(path.toStdString() + ": " + file.errorString().toStdString());
}

void CheckJUnitReportPath(const QString &path)
{
    // Opened as the report will be (a new file beside it); dropped uncommitted, it is removed
    // and `path` is left as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(path.toStdString() + ": " + file.errorString().toStdString());
}

} // namespace hexframe
