#pragma once
// A real PostgreSQL server for tests and benchmarks, from Debian's
// `postgresql` package: a cluster made by initdb in a temporary folder,
// started by pg_ctl on a free loopback port and on a socket in that folder,
// stopped and removed with the object. One server per test program (start it
// in initTestCase), so the 2 s of initdb are paid once.
//
// The server refuses to run as root: when the tests run as root (this
// machine and CI do), the server's programs run as the system user
// `postgres`, which owns the folder.
//
// Roles: `postgres` is the superuser (trust on the socket and on loopback).
// A role made with a password belongs to `qzr_passworded`, and those roles
// must give their password on loopback (scram-sha-256), so the tests can
// check where the password comes from.
//
// The cluster runs with fsync, synchronous commit and full-page writes off:
// a crash of a test server loses nothing anybody needs, and tests and
// benchmarks measure the program, not the disk. settings() names them.
//
// Where the server cannot be started, start() returns false and whyNot()
// says why; QZR_START_POSTGRES turns that into a skip with that reason, or
// into a failure where QZR_POSTGRES_REQUIRED=1 (scripts/test sets it, so CI
// never passes by skipping).

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QVersionNumber>

#include <memory>
#include <pwd.h>
#include <unistd.h>

class PostgresServer {
public:
    PostgresServer() = default;
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;
    ~PostgresServer() { stop(); }

    static constexpr const char *kSuperuser = "postgres";

    // Makes the cluster and starts the server; false with whyNot() set where
    // it cannot.
    bool start()
    {
        bin_ = BinFolder();
        if (bin_.isEmpty())
            return fail(QStringLiteral("no PostgreSQL server programs (initdb, pg_ctl) in /usr/lib/postgresql/*/bin "
                                       "or on PATH: install Debian's postgresql package"));
        if (geteuid() == 0) {
            const passwd *pw = getpwnam("postgres");
            if (!pw)
                return fail(QStringLiteral("running as root, and there is no system user 'postgres' to run the "
                                           "server as (PostgreSQL refuses to run as root)"));
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
            runAsPostgres_ = true;
        }
        folder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qzr-pg-XXXXXX"));
        if (!folder_->isValid())
            return fail(QStringLiteral("cannot create a temporary folder: ") + folder_->errorString());
        if (!hand(folder_->path()))
            return fail(QStringLiteral("cannot hand the temporary folder to the user postgres"));
        const QString hba = folder_->filePath(QStringLiteral("pg_hba.conf"));
        QFile hbaFile(hba);
        if (!hbaFile.open(QIODevice::WriteOnly)
            || hbaFile.write("local all all trust\n"
                             "host all +qzr_passworded 127.0.0.1/32 scram-sha-256\n"
                             "host all all 127.0.0.1/32 trust\n")
                   < 0)
            return fail(QStringLiteral("cannot write ") + hba);
        hbaFile.close();
        hand(hba);

        QString out;
        if (!runServerProgram(QStringLiteral("initdb"),
                              {QStringLiteral("-D"), dataFolder(), QStringLiteral("-U"), QLatin1String(kSuperuser),
                               QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("--no-sync"),
                               QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C")},
                              &out))
            return fail(QStringLiteral("initdb failed: ") + out);

        // A port found free may be taken before the server binds it: try
        // again on another.
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = FreeLoopbackPort();
            const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -c port=%1 "
                                                   "-c unix_socket_directories='%2' -c hba_file='%3' %4")
                                        .arg(port_)
                                        .arg(folder_->path(), hba, ServerOptions());
            if (runServerProgram(QStringLiteral("pg_ctl"),
                                 {QStringLiteral("start"), QStringLiteral("-D"), dataFolder(), QStringLiteral("-l"),
                                  logFile(), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                                  QStringLiteral("-s"), QStringLiteral("-o"), options},
                                 &out)) {
                running_ = true;
                break;
            }
            if (!serverLog().contains(QLatin1String("could not bind")))
                return fail(QStringLiteral("pg_ctl start failed: ") + out + serverLog());
        }
        if (!running_)
            return fail(QStringLiteral("pg_ctl start failed three times on a free port: ") + serverLog());
        // pg_ctl -w has waited for the server to accept connections; ask it
        // once more over TCP, the way clients will come.
        if (!runServerProgram(QStringLiteral("pg_isready"),
                              {QStringLiteral("-h"), host(), QStringLiteral("-p"), QString::number(port_),
                               QStringLiteral("-t"), QStringLiteral("30")},
                              &out))
            return fail(QStringLiteral("the server does not accept connections on loopback: ") + out);
        if (!execute(QStringLiteral("CREATE ROLE qzr_passworded NOLOGIN")))
            return false;
        return true;
    }

    void stop()
    {
        if (running_) {
            QString out;
            runServerProgram(QStringLiteral("pg_ctl"),
                             {QStringLiteral("stop"), QStringLiteral("-D"), dataFolder(), QStringLiteral("-m"),
                              QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("-s")},
                             &out);
            running_ = false;
        }
        folder_.reset();
    }

    QString whyNot() const { return whyNot_; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return port_; }
    // The folder of the server's socket, and the place for a test's own
    // files (a .pgpass, a store's settings).
    QString folder() const { return folder_ ? folder_->path() : QString(); }
    QString serverLog() const
    {
        QFile log(logFile());
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
    // What makes the server fast and unlike a production one.
    static QString settings() { return QStringLiteral("fsync=off, synchronous_commit=off, full_page_writes=off"); }

    // A location of the program for `user` on database `db` over loopback.
    QString url(const QString &user, const QString &db) const
    {
        return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host()).arg(port_).arg(db);
    }

    // Runs SQL as the superuser in database `db`; false with whyNot() set on
    // an error. `output` gets the rows, one a line, columns split by '|'.
    bool execute(const QString &sql, const QString &db = QStringLiteral("postgres"), QString *output = nullptr)
    {
        QString out;
        const bool ok = runServerProgram(QStringLiteral("psql"),
                                         {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                                          QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                          QStringLiteral("-h"), folder(), QStringLiteral("-p"),
                                          QString::number(port_), QStringLiteral("-U"), QLatin1String(kSuperuser),
                                          QStringLiteral("-d"), db, QStringLiteral("-c"), sql},
                                         &out);
        if (output)
            *output = out.trimmed();
        return ok || fail(QStringLiteral("psql: ") + sql + QStringLiteral(": ") + out);
    }

    // A login role; one with a password must give it on loopback.
    bool createRole(const QString &role, const QString &password = QString())
    {
        QString sql = QStringLiteral("CREATE ROLE \"%1\" LOGIN").arg(role);
        if (!password.isEmpty())
            sql += QStringLiteral(" PASSWORD '%1' IN ROLE qzr_passworded").arg(password);
        return execute(sql);
    }
    bool createDatabase(const QString &db, const QString &owner)
    {
        return execute(QStringLiteral("CREATE DATABASE \"%1\" OWNER \"%2\"").arg(db, owner));
    }

    // The folder of Debian's server programs, the newest version where
    // several are installed; QZR_POSTGRES_BIN names another.
    static QString BinFolder()
    {
        const QString given = qEnvironmentVariable("QZR_POSTGRES_BIN");
        if (!given.isEmpty())
            return QFile::exists(given + QStringLiteral("/initdb")) ? given : QString();
        QString best;
        QVersionNumber bestVersion;
        QDirIterator versions(QStringLiteral("/usr/lib/postgresql"), QDir::Dirs | QDir::NoDotAndDotDot);
        while (versions.hasNext()) {
            const QString dir = versions.next();
            const QVersionNumber version = QVersionNumber::fromString(versions.fileName());
            if (QFile::exists(dir + QStringLiteral("/bin/initdb")) && (best.isEmpty() || version > bestVersion)) {
                best = dir + QStringLiteral("/bin");
                bestVersion = version;
            }
        }
        if (best.isEmpty()) {
            const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
            if (!initdb.isEmpty())
                best = QFileInfo(initdb).absolutePath();
        }
        return best;
    }

    static bool Required() { return qEnvironmentVariableIntValue("QZR_POSTGRES_REQUIRED") != 0; }

private:
    QString dataFolder() const { return folder_->filePath(QStringLiteral("data")); }
    QString logFile() const { return folder_ ? folder_->filePath(QStringLiteral("server.log")) : QString(); }

    static QString ServerOptions()
    {
        return QStringLiteral("-c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=60");
    }

    bool fail(const QString &why)
    {
        whyNot_ = why;
        return false;
    }

    // A file or folder of the server's becomes the user postgres's.
    bool hand(const QString &path) const
    {
        return !runAsPostgres_ || ::chown(QFile::encodeName(path).constData(), uid_, gid_) == 0;
    }

    static int FreeLoopbackPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // Runs one of the server's programs, as the user postgres when root,
    // with none of the PG* variables of the test (a test may set PGPASSWORD
    // or PGPASSFILE for the program it checks, not for the harness).
    bool runServerProgram(const QString &name, const QStringList &args, QString *output) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &key : env.keys())
            if (key.startsWith(QLatin1String("PG")))
                env.remove(key);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (folder_)
            process.setWorkingDirectory(folder_->path());
        const QString program = bin_ + QLatin1Char('/') + name;
        if (runAsPostgres_)
            process.start(QStringLiteral("runuser"),
                          QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program}
                              + args);
        else
            process.start(program, args);
        const bool finished = process.waitForFinished(120000);
        *output = QString::fromLocal8Bit(process.readAll());
        if (!finished)
            *output += QStringLiteral(" (%1 did not finish: %2)").arg(name, process.errorString());
        return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    std::unique_ptr<QTemporaryDir> folder_;
    QString bin_;
    QString whyNot_;
    int port_ = 0;
    bool running_ = false;
    bool runAsPostgres_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// In initTestCase: starts `server`, or skips the test program saying why
// (fails instead where QZR_POSTGRES_REQUIRED=1).
#define QZR_START_POSTGRES(server)                                                                                 \
    do {                                                                                                           \
        if (!(server).start()) {                                                                                   \
            const QByteArray why = ("PostgreSQL server cannot be started: " + (server).whyNot()).toLocal8Bit();   \
            if (PostgresServer::Required())                                                                        \
                QFAIL(why.constData());                                                                            \
            QSKIP(why.constData());                                                                                \
        }                                                                                                          \
    } while (false)
