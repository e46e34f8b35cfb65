#include "output_series.h"

#include <QJsonArray>

namespace output {

namespace {

QJsonValue TextOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

} // namespace

QJsonObject SeriesMeterObject(const session::SeriesMeterResult &r)
{
    QJsonArray values;
    for (const record::Value &v : r.values)
        values.append(QJsonObject{{QStringLiteral("name"), v.name},
                                  {QStringLiteral("read"), v.read},
                                  {QStringLiteral("written"), v.written},
                                  {QStringLiteral("readBack"), v.readBack}});
    QJsonObject o{{QStringLiteral("id"), TextOrNull(r.id)},
                  {QStringLiteral("meterId"), TextOrNull(r.meterId)},
                  {QStringLiteral("outcome"), session::SeriesOutcomeKey(r.outcome)},
                  {QStringLiteral("label"), TextOrNull(r.label)},
                  {QStringLiteral("entry"), r.entry},
                  {QStringLiteral("values"), values}};
    if (!r.id.isEmpty() && r.outcome != session::SeriesOutcome::AlreadyProgrammed)
        o.insert(QStringLiteral("idState"), record::OutcomeKey(r.idState));
    const QString message = !r.text.isEmpty() ? r.text : r.labelProblem;
    if (!message.isEmpty())
        o.insert(QStringLiteral("message"), QString(message).replace(QStringLiteral("\r\n"), QStringLiteral("; ")));
    return o;
}

QJsonObject SeriesStateObject(const record::SeriesState &state)
{
    QJsonArray review;
    for (const record::SeriesId &id : state.review)
        review.append(QJsonObject{{QStringLiteral("id"), id.id},
                                  {QStringLiteral("state"), record::OutcomeKey(id.state)},
                                  {QStringLiteral("entry"), id.entry},
                                  {QStringLiteral("station"), id.station}});
    return {{QStringLiteral("series"), state.range.name},
            {QStringLiteral("first"), record::SeriesIdText(state.range.first)},
            {QStringLiteral("last"), record::SeriesIdText(state.range.last)},
            {QStringLiteral("programmed"), state.programmed},
            {QStringLiteral("failed"), state.failed},
            {QStringLiteral("unknown"), state.unknown},
            {QStringLiteral("left"), qint64(state.left)},
            {QStringLiteral("review"), review}};
}

} // namespace output
