#include "sql_driver.h"

#include <QLibrary>
#include <QPluginLoader>
#include <QSqlDriverPlugin>

namespace record {

namespace {

// The SQLite driver plugin, loaded straight from Qt's sqldrivers folder
// instead of through QSqlDatabase's search, which reads every driver plugin
// there (the PostgreSQL one among them) to find the one it names. Bound
// deep: libsqlite3 calls its own functions through the dynamic symbol
// table, some 1500 lookups that would otherwise each walk every library
// already in the process before they reach libsqlite3 at the end; deep
// binding looks in the plugin's own libraries first. That is most of what
// a record's entry costs a short-lived process such as qzrmbus-cli.
// AddressSanitizer refuses deep binding, so a sanitizer build binds as
// usual.
QSqlDriverPlugin *SqlitePlugin()
{
    static QSqlDriverPlugin *const plugin = [] {
        QPluginLoader loader(QStringLiteral("sqldrivers/qsqlite"));
#if !defined(QZR_SANITIZE)
        loader.setLoadHints(QLibrary::DeepBindHint);
#endif
        // Kept loaded for the process, as Qt keeps its own drivers.
        return qobject_cast<QSqlDriverPlugin *>(loader.instance());
    }();
    return plugin;
}

} // namespace

QSqlDatabase AddConnection(const QString &driver, const QString &connection)
{
    if (driver == u"QSQLITE") {
        if (QSqlDriverPlugin *plugin = SqlitePlugin())
            if (QSqlDriver *sqlite = plugin->create(driver))
                return QSqlDatabase::addDatabase(sqlite, connection);
    }
    // Any other driver, or no SQLite plugin found where Qt keeps its
    // plugins: Qt's own search, with its own message when it finds none.
    return QSqlDatabase::addDatabase(driver, connection);
}

} // namespace record
