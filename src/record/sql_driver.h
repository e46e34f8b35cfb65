#pragma once
// The connection a store works through, with its Qt SQL driver loaded the
// cheapest way the platform allows (see sql_driver.cpp).

#include <QSqlDatabase>
#include <QString>

namespace record {

// Adds the connection `connection` for the Qt SQL driver named `driver`
// ("QSQLITE", "QPSQL"), loading the driver on its first use in the process.
QSqlDatabase AddConnection(const QString &driver, const QString &connection);

} // namespace record
