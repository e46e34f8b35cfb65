// qzrmbus-cli serie: a factory end-of-line station. Programs meter after
// meter from a series profile through the session's station, one line per
// meter; --status prints the series' state in the record.
#include "invocation.h"

#include "cli_texts.h"
#include "output_json.h"
#include "output_series.h"
#include "record_texts.h"
#include "series_station.h"
#include "series_texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

namespace cli {

namespace {

// The ID a meter's line names: the series ID, else the meter's own.
QString ShownId(const session::SeriesMeterResult &r)
{
    if (!r.id.isEmpty())
        return r.id;
    return r.meterId.isEmpty() ? QStringLiteral("-") : r.meterId;
}

// The label program: next to this one, or where QZRMBUS_LABEL_PROGRAM
// says (a test that runs the command in its own process).
QString LabelProgram()
{
    const QString chosen = qEnvironmentVariable("QZRMBUS_LABEL_PROGRAM");
    return !chosen.isEmpty() ? chosen : QCoreApplication::applicationDirPath() + QStringLiteral("/qzrmbus-label");
}

// The label of `r` in `folder` by the label program, which paints it from
// the answer read back; its file, or empty with the reason in `problem`.
QString WriteLabel(const session::SeriesProfile &profile, const session::SeriesMeterResult &r, const QString &folder,
                   QString *problem)
{
    const QString path = session::SeriesLabelFile(folder, r.id);
    QProcess label;
    label.start(LabelProgram(), {profile.range.name, QString::number(profile.labelMm.width()),
                                 QString::number(profile.labelMm.height()),
                                 QString::fromLatin1(r.readBack.answer.toHex()), path});
    if (label.waitForFinished(30000) && label.exitStatus() == QProcess::NormalExit && label.exitCode() == 0)
        return path;
    *problem = texts::kSeriesLabelFailed.arg(label.error() == QProcess::FailedToStart
                                                 ? LabelProgram() + QStringLiteral(": ") + label.errorString()
                                                 : QString::fromUtf8(label.readAllStandardError()).trimmed());
    return QString();
}

} // namespace

int Invocation::serie()
{
    if (!a.isSet(QStringLiteral("profile")))
        usage(texts::kCliSerieNoProfile);
    const int count = number(QStringLiteral("count"), 1, 1000000, texts::kCliRangeCount);
    // The profile is checked with the write-access value its factory
    // values would go out behind.
    const config::WriteAccess access = writeAccess();
    QString error;
    const auto profile = session::LoadSeriesProfile(a.value(QStringLiteral("profile")), access, now(), &error);
    if (!profile)
        refuse(texts::kAbortCaption, error);
    if (a.isSet(QStringLiteral("status")))
        return serieStatus(*profile);

    // Factory values need the factory mode.
    if (profile->NeedsFactoryMode())
        refuseWithoutFactoryMode(profile->FactoryValues());
    const QString labelDir = a.value(QStringLiteral("label-dir"));
    if (!labelDir.isEmpty() && !QDir().mkpath(labelDir))
        refuse(texts::kAbortCaption, texts::kSeriesLabelFailed.arg(labelDir));

    open();
    session::SeriesStation station(*bus, {*profile, access, count > 0 ? count : 0, env.clock});
    runningStation = &station;
    struct Done {
        session::SeriesStation *&running;
        ~Done() { running = nullptr; }
    } done{runningStation};
    station.OnStatus = [this](const session::StationStatus &s) {
        if (!quiet && s.state != session::StationState::WaitingForRemoval)
            err << s.text << Qt::endl;
    };
    station.OnMeter = [this](const session::SeriesMeterResult &r) {
        if (json()) {
            out << jsonLine(output::SeriesMeterObject(r)) << Qt::endl;
            return;
        }
        const QString label = r.label.isEmpty() ? QString() : texts::kCliSerieLabel.arg(r.label);
        const QString why = r.text.isEmpty() ? r.labelProblem : r.text;
        const QString message = why.isEmpty() ? QString() : QStringLiteral(": ") + Text(why);
        out << texts::kCliSerieMeter.arg(ShownId(r), session::SeriesOutcomeKey(r.outcome), label + message)
            << Qt::endl;
    };
    if (!labelDir.isEmpty())
        station.MakeLabel = [&](const session::SeriesMeterResult &r, QString *problem) {
            return WriteLabel(*profile, r, labelDir, problem);
        };
    const session::StationSummary summary = station.Run();
    checkInterrupt();
    if (!summary.problem.isEmpty())
        fail(summary.lineStatus != session::Status::Ok ? ExitCodeOf(summary.lineStatus) : kExitRecord,
             summary.problem);
    if (summary.exhausted && !summary.Complete(count))
        fail(kExitRefused, record::texts::kSeriesExhausted.arg(profile->range.name));
    if (count > 0 && !summary.Complete(count))
        fail(kExitRefused, texts::kCliSerieIncomplete.arg(profile->range.name).arg(summary.programmed).arg(count));
    return kExitOk;
}

int Invocation::serieStatus(const session::SeriesProfile &profile)
{
    std::unique_ptr<record::Store> records;
    const session::Recording opened = session::OpenRecording(a.value(QStringLiteral("protokoll")), settings,
                                                             record::Context(), records,
                                                             record::Store::Access::ReadOnly);
    if (!records)
        fail(kExitRecord, opened.unavailable);
    const std::optional<record::SeriesState> state = records->StateOfSeries(profile.range.name);
    if (!state)
        fail(kExitRecord, records->LastError());
    if (json()) {
        out << jsonLine(output::SeriesStateObject(*state)) << Qt::endl;
        return kExitOk;
    }
    out << texts::kCliSerieState.arg(state->range.name, record::SeriesIdText(state->range.first),
                                     record::SeriesIdText(state->range.last))
               .arg(state->programmed)
               .arg(state->failed)
               .arg(state->unknown)
               .arg(state->left)
        << Qt::endl;
    for (const record::SeriesId &id : state->review)
        out << texts::kCliSerieReview.arg(id.id, record::OutcomeKey(id.state)).arg(id.entry).arg(id.station)
            << Qt::endl;
    return kExitOk;
}

} // namespace cli
