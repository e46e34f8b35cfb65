// The window program as a process on a console without any display: --help
// and --version answer, and a malformed option is refused, before Qt looks
// for a display at all.
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

class TestAppProcess : public QObject {
    Q_OBJECT
private slots:
    void withoutDisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");  // start of standard output
        QTest::addColumn<QString>("err");  // start of standard error
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "Aufruf: qzrmbus [--ini <datei> | --xdg-config]\n"
                                << QString();
        QTest::newRow("-h among other options") << QStringList{"--ini", "x.ini", "-h"} << 0 << "Aufruf: qzrmbus"
                                                << QString();
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "qzrmbus " QZR_VERSION "\n" << QString();
        QTest::newRow("--ini without a file") << QStringList{"--ini"} << 2 << QString()
                                              << "qzrmbus: Option --ini braucht einen Wert (Datei).\n"
                                                 "Mehr mit: qzrmbus --help\n";
    }
    void withoutDisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(name);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QZR_WINDOW_EXE), args);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        const QString stdOut = QString::fromUtf8(process.readAllStandardOutput());
        const QString stdErr = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(stdOut.startsWith(out) && (out.isEmpty() ? stdOut.isEmpty() : true), qPrintable(stdOut));
        QCOMPARE(stdErr, err);
        QCOMPARE(process.exitCode(), code);
    }
};

QTEST_GUILESS_MAIN(TestAppProcess)
#include "tst_app_process.moc"
