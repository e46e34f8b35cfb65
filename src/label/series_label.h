#pragma once
// The label of a meter a factory series programmed, from the answer it gave
// when read back: what the label shows is what the meter holds.

#include "meter_label.h"
#include "mbus_frame.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>

MeterLabel SeriesMeterLabel(const QString &series, const TMeterHeader &header, const QByteArray &answer,
                            const QSizeF &sizeMm);
