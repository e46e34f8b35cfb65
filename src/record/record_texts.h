#pragma once
// The record's user-visible texts (German).

#include <QString>

namespace record::texts {

inline const QString kFolderNotCreated = QStringLiteral("Ordner %1 lässt sich nicht anlegen");
inline const QString kOpenFailed = QStringLiteral("Protokoll %1 lässt sich nicht öffnen: %2");
inline const QString kNewerSchema =
    QStringLiteral("Protokoll %1 stammt aus einer neueren Programmversion (Schema %2, dieses Programm kennt "
                   "Schema %3) und bleibt unverändert");
inline const QString kWriteFailed = QStringLiteral("Protokoll %1 lässt sich nicht schreiben: %2");
inline const QString kQueryFailed = QStringLiteral("Protokoll %1 lässt sich nicht lesen: %2");

} // namespace record::texts
