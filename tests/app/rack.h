#pragma once
// The simulated test rack of sixteen meters (data/sim/rack16.meters), for
// the window tests that put it behind a port (QZR_RACK16 names the file).

#include "meter_list.h"

#include <QFile>

inline QList<sim::MeterState> Rack()
{
    QFile file(QStringLiteral(QZR_RACK16));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString error;
    return sim::ParseMeterList(QString::fromUtf8(file.readAll()), &error).value_or(QList<sim::MeterState>{});
}
