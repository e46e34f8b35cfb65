#pragma once
// The command line's -v log stamps each telegram, each try's end and each
// try that never went out with the time of day to the millisecond
// ("14:03:59.120 TX-Puffer:"). Tests count the timed lines, then compare the
// log without the times.

#include <QRegularExpression>
#include <QString>

inline const QRegularExpression &ExchangeTime()
{
    static const QRegularExpression time(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (?=[TR]X-Puffer:$|Versuch )"),
        QRegularExpression::MultilineOption);
    return time;
}

inline qsizetype ExchangeTimes(const QString &err)
{
    return err.count(ExchangeTime());
}

inline QString WithoutExchangeTimes(QString err)
{
    return err.remove(ExchangeTime());
}
