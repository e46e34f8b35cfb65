// Listing a large record: qzrmbus-cli protokoll over an SQLite record of
// 100,000 entries (10 values and 4 telegrams each), as text, JSON and CSV,
// each written to /dev/null; wall time and the program's peak memory.
// Goal: at most 5 s each, memory independent of the record's size (run it
// with another count to compare). First what the check for damage costs the
// first change, beside a change in a record opened unchecked.
//
// Usage: bench_record_list [entries, default 100000]
#include "store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The first entry copied until there are `count`, in one transaction.
bool Fill(const QString &path, int count)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        QSqlQuery q(db);
        const QString columns = QStringLiteral(
            "started, ended, station, os_user, program_version, program_commit, mode, port, device, baud, address, "
            "meter_id, manufacturer, meter_version, medium, operation, parameters, outcome, message");
        ok = db.open() && q.exec(QStringLiteral("BEGIN"))
             && q.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                      "INSERT INTO records (id, %2) SELECT i, %2 FROM n, records WHERE records.id = 1")
                           .arg(count)
                           .arg(columns))
             && q.exec(QStringLiteral("INSERT INTO record_values SELECT r.id, v.position, v.name, v.read_value, "
                                      "v.written, v.read_back FROM records r, record_values v "
                                      "WHERE r.id > 1 AND v.record_id = 1"))
             && q.exec(QStringLiteral("INSERT INTO record_telegrams SELECT r.id, t.position, t.tx, t.rx, t.note "
                                      "FROM records r, record_telegrams t WHERE r.id > 1 AND t.record_id = 1"))
             && q.exec(QStringLiteral("COMMIT"));
        if (!ok)
            std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    return ok;
}

struct Listing {
    int exitCode = -1;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system: what the listing itself costs on a busy machine
    long peakKiB = 0;
};

// The program with its output to /dev/null; its own peak memory.
Listing Run(const QStringList &args)
{
    Listing l;
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::vector<QByteArray> bytes;
        std::vector<char *> argv;
        bytes.push_back(QByteArray(QZR_CLI_EXE));
        for (const QString &a : args)
            bytes.push_back(a.toLocal8Bit());
        for (QByteArray &b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    l.seconds = double(clock.nsecsElapsed()) / 1e9;
    l.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    l.peakKiB = usage.ru_maxrss;
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    l.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return l;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("protokoll.sqlite"));
    QString error;
    record::Entry first;
    {
        const auto store = record::Store::Open(path, &error);
        if (!store) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        record::Entry &e = first;
        e.start = e.end = QDateTime::currentDateTimeUtc();
        e.context = record::ThisStation();
        e.operation = QStringLiteral("lesen");
        e.address = QStringLiteral("254");
        e.meterId = QStringLiteral("12345678");
        for (int i = 0; i < 10; ++i)
            e.values.append({QStringLiteral("Wert %1").arg(i), QStringLiteral("12,345 kWh"), {}, {}});
        for (int i = 0; i < 4; ++i)
            e.telegrams.append({QByteArray::fromHex("105BFE5916"), QByteArray(83, char(0x68)), {}});
        if (!store->Add(e)) {
            std::fprintf(stderr, "%s\n", qPrintable(store->LastError()));
            return 1;
        }
    }
    if (!Fill(path, count))
        return 1;
    // What a change pays for the check for damage: opening costs nothing,
    // the first change begun pays it (an entry like the first, left
    // unfinished in the record that is listed below).
    for (const auto &[name, access] : {std::pair{"unchecked", record::Store::Access::Write},
                                       std::pair{"checked", record::Store::Access::WriteChecked}}) {
        QElapsedTimer clock;
        clock.start();
        const auto store = record::Store::Open(path, &error, access);
        const double open = double(clock.nsecsElapsed()) / 1e9;
        const bool begun = store && store->Begin(first);
        std::printf("open for writing, %-9s %s %.3f s, first change begun after %.3f s (%lld MiB)\n", name,
                    begun ? "ok" : "FAILED", open, double(clock.nsecsElapsed()) / 1e9, QFileInfo(path).size() >> 20);
    }
    std::printf("protokoll over %d entries (10 values, 4 telegrams each), output to /dev/null\n", count);
    bool met = true;
    for (const char *format : {"", "--json", "--csv", "-v"}) {
        QStringList args{QStringLiteral("protokoll"), QStringLiteral("--protokoll"), path};
        if (*format)
            args << QString::fromLatin1(format);
        const Listing l = Run(args);
        met = met && l.exitCode == 0 && l.seconds <= 5.0;
        std::printf("  %-8s exit %d, %.2f s (CPU %.2f s), peak %ld MiB\n", *format ? format : "text", l.exitCode,
                    l.seconds, l.cpuSeconds, l.peakKiB / 1024);
    }
    std::printf("  goal at most 5 s each: %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
