#pragma once
// The command line's -v log starts each exchange with the time of day
// ("14:03:59 TX-Puffer:"). Tests count the timed lines, then compare the
// log without the times.

#include <QRegularExpression>
#include <QString>

inline const QRegularExpression &ExchangeTime()
{
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d (?=TX-Puffer:$)"),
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
