#include "server_watchdog.h"

#include <QSqlDriver>
#include <QVariant>

#include <dlfcn.h>
#include <sys/socket.h>

namespace record {

int ServerSocket(const QSqlDatabase &db)
{
    // Qt's PostgreSQL driver hands out libpq's connection; libpq itself is
    // already in the process through that driver, so its PQsocket is looked
    // up there instead of linking the client library into every program.
    const QSqlDriver *driver = db.driver();
    if (!driver)
        return -1;
    const QVariant handle = driver->handle();
    // Qt names the type by libpq's struct behind the PGconn typedef.
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return -1;
    void *connection = *static_cast<void *const *>(handle.constData());
    if (!connection)
        return -1;
    using SocketOf = int (*)(const void *);
    static const SocketOf socketOf = [] {
        void *libpq = ::dlopen("libpq.so.5", RTLD_LAZY | RTLD_NOLOAD);
        return libpq ? reinterpret_cast<SocketOf>(::dlsym(libpq, "PQsocket")) : nullptr;
    }();
    return socketOf ? socketOf(connection) : -1;
}

void CutConnection(int socket)
{
    ::shutdown(socket, SHUT_RDWR);
}

} // namespace record
