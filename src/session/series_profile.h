#pragma once
// A factory series' profile: an INI file that names the series, the IDs it
// hands out, the primary address every meter gets, the values written to
// every meter and the size of its label.
//
//   [Serie]
//   Name=Los 27
//   IDs=27000001-27000500
//   Adresse=1                  ; optional: the primary address of every meter
//   [Werte]                    ; keys: the write command's options without "--"
//   manufacturer=QZR
//   fabrication-date=now
//   clock=now
//   rated-current=A1
//   [Etikett]                  ; optional, in mm
//   Breite=62
//   Hoehe=29
//
// The values are checked as the write command checks them (their text
// forms, then the meter's rules) before anything is sent; "now" is the
// PC's time when each meter is written.

#include "record.h"
#include "settings.h"
#include "write_command.h"
#include "write_values.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

namespace session {

struct SeriesProfile {
    QString fileName;
    record::SeriesRange range;            // [Serie] Name, IDs
    std::optional<int> primaryAddress;    // [Serie] Adresse
    // [Werte] in the order of the write values, as written in the file.
    QList<QPair<meter::WriteValue, QString>> values;
    QSizeF labelMm{62, 29};               // [Etikett] Breite, Hoehe

    // The values written to a meter at `now`, its series ID `id` and the
    // primary address among them.
    meter::WriteInput WriteInputFor(quint32 id, const QDateTime &now) const;
    // A value behind the write-access value is among them: only the
    // factory mode may program the series.
    bool NeedsFactoryMode() const;
    // The labels of the factory values, for a refusal.
    QString FactoryValues() const;
};

// The profile in `content` (the file `fileName`, named in messages), checked
// with `access` at `now`; nullopt and the German reason in `error`.
std::optional<SeriesProfile> ParseSeriesProfile(const QByteArray &content, const QString &fileName,
                                                const config::WriteAccess &access, const QDateTime &now,
                                                QString *error);
// The same from the file.
std::optional<SeriesProfile> LoadSeriesProfile(const QString &fileName, const config::WriteAccess &access,
                                               const QDateTime &now, QString *error);

} // namespace session
