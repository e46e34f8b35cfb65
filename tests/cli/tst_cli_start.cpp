// qzrmbus-cli in its two parts: the program answers the version and the help
// alone, and finds its commands module where the installation puts it (or
// beside itself, as in the build tree); without the module a command is
// refused with a message instead of failing somewhere on the way.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Finished {
    int exitCode = -1;
    QString out, err;
};

Finished Run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Where the module goes, seen from the program's folder.
enum class ModuleAt { Nowhere, Installed, BesideProgram };

} // namespace

class TestCliStart : public QObject {
    Q_OBJECT
private slots:
    void layouts_data()
    {
        QTest::addColumn<ModuleAt>("moduleAt");
        QTest::newRow("without module") << ModuleAt::Nowhere;
        QTest::newRow("installed") << ModuleAt::Installed;
        QTest::newRow("build tree") << ModuleAt::BesideProgram;
    }

    void layouts()
    {
        QFETCH(ModuleAt, moduleAt);
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("bin")));
        // A copy: the program finds its module from where it really lies.
        const QString program = root.filePath(QStringLiteral("bin/qzrmbus-cli"));
        QVERIFY(QFile::copy(QStringLiteral(QZR_CLI_EXE), program));
        const QString moduleName = QFileInfo(QStringLiteral(QZR_CLI_MODULE)).fileName();
        if (moduleAt != ModuleAt::Nowhere) {
            const QString dir = moduleAt == ModuleAt::Installed
                                    ? QDir::cleanPath(root.filePath(QStringLiteral("bin/" QZR_CLI_MODULE_DIR)))
                                    : root.filePath(QStringLiteral("bin"));
            QVERIFY(QDir().mkpath(dir));
            QVERIFY(QFile::link(QStringLiteral(QZR_CLI_MODULE), QDir(dir).filePath(moduleName)));
        }

        // Answered by the program alone, whatever the layout.
        const Finished version = Run(program, {QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        QVERIFY2(version.out.startsWith(QStringLiteral("qzrmbus-cli ")), qPrintable(version.out));
        const Finished usage = Run(program, {QStringLiteral("lesen")});
        QCOMPARE(usage.exitCode, 2);

        // A command runs in the module: listing a record that is not there
        // is the module's refusal, not a missing module.
        const QString missing = root.filePath(QStringLiteral("none.sqlite"));
        const Finished listing = Run(program, {QStringLiteral("protokoll"), QStringLiteral("--protokoll"), missing});
        if (moduleAt == ModuleAt::Nowhere) {
            QCOMPARE(listing.exitCode, 127);
            QVERIFY2(listing.err.startsWith(QStringLiteral("qzrmbus-cli: Programmteil für die Befehle nicht ladbar: ")),
                     qPrintable(listing.err));
        } else {
            QVERIFY2(listing.exitCode != 127 && listing.exitCode > 0, qPrintable(listing.err));
            QVERIFY2(!listing.err.contains(QStringLiteral("Programmteil")), qPrintable(listing.err));
            QVERIFY2(listing.err.contains(missing), qPrintable(listing.err));
        }
        QVERIFY(!QFile::exists(missing));
    }
};

QTEST_GUILESS_MAIN(TestCliStart)
#include "tst_cli_start.moc"
