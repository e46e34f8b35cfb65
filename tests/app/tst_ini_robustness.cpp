// The configuration file under bad input and a hostile file system: binary
// garbage, NUL bytes, very long lines, missing or mixed line ends, duplicate
// sections and keys; a file or folder that may not be written, a file that
// may not be read. Reading falls back to the defaults where it must, the
// write-back touches the "Port" line only, and a write that cannot be done
// says so and leaves the file as it was.
//
// The file-permission cases run as an ordinary user would: a test process
// running as root gives up the capabilities that let it ignore file modes.

#include "inifile.h"
#include "../unprivileged.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Bytes of every value except '\n' (and so no line end): one "line" of noise.
QByteArray Noise(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char &c : bytes) {
        c = char(random.bounded(256));
        if (c == '\n')
            c = '\0';
    }
    return bytes;
}

constexpr QFileDevice::Permissions kReadOnly = QFileDevice::ReadOwner;
constexpr QFileDevice::Permissions kReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kFolderReadOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kFolderReadWrite =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

} // namespace

class TestIniRobustness : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(DropFileCapabilities()); }

    // Reading what is there, whatever surrounds it, and writing "Port" back:
    // the file afterwards is the file before with that one line changed.
    void readAndWriteBack_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("port");  // what is read; "<default>" for none
        QTest::addColumn<QString>("user");
        QTest::addColumn<QByteArray>("after"); // after writing Port=COM4

        const QByteArray noise = Noise(4000, 1);
        const QByteArray nul("\0\0[Data]\0Port=COM1\0", 19);
        const QByteArray longLine(1 << 20, 'x');
        const QByteArray longValue = QByteArray("User=") + QByteArray(200000, 'v');

        QTest::newRow("binary garbage only") << noise << "<default>" << "<default>"
                                             << noise + "\n[Data]\nPort=COM4\n";
        QTest::newRow("binary garbage around the section")
            << noise + "\n[Data]\nPort=COM3\n" + noise << "COM3" << "<default>"
            << noise + "\n[Data]\nPort=COM4\n" + noise;
        QTest::newRow("NUL bytes make no section or key")
            << nul + QByteArray("\r\n[Data]\r\nUser=x\0y\r\n", 20) << "<default>" << QString("x") + QChar(0) + "y"
            << nul + QByteArray("\r\n[Data]\r\nUser=x\0y\r\nPort=COM4\r\n", 31);
        QTest::newRow("a 1 MiB line before the section")
            << longLine + "\n[Data]\nPort=COM1\nUser=abc\n" << "COM1" << "abc"
            << longLine + "\n[Data]\nPort=COM4\nUser=abc\n";
        QTest::newRow("a 200 kB value behind the key")
            << "[Data]\n" + longValue + "\nPort=COM2" << "COM2" << QString(200000, 'v')
            << "[Data]\n" + longValue + "\nPort=COM4";
        QTest::newRow("no line end at all, key added")
            << QByteArray("[Data]") << "<default>" << "<default>" << QByteArray("[Data]\nPort=COM4\n");
        QTest::newRow("CRLF, key added with CRLF")
            << QByteArray("[Data]\r\nUser=u\r\n") << "<default>" << "u"
            << QByteArray("[Data]\r\nUser=u\r\nPort=COM4\r\n");
        QTest::newRow("mixed line ends kept line by line")
            << QByteArray("[Data]\nUser=u\r\nPort=COM1\n[Other]\r\n") << "COM1" << "u"
            << QByteArray("[Data]\nUser=u\r\nPort=COM4\n[Other]\r\n");
        QTest::newRow("a last line ending in a lone CR")
            << QByteArray("[Data]\nPort=COM2\nUser=u\r") << "COM2" << "u" << QByteArray("[Data]\nPort=COM4\nUser=u\r");
        QTest::newRow("duplicate sections and keys: the first counts")
            << QByteArray("[data]\nport=COM3\nPort=COM1\n[DATA]\nPort=COM2\nUser=late\n") << "COM3" << "<default>"
            << QByteArray("[data]\nPort=COM4\nPort=COM1\n[DATA]\nPort=COM2\nUser=late\n");
        QTest::newRow("section header with garbage behind it")
            << QByteArray("[Data] \xFF\xFE junk\nPort=COM3\n") << "COM3" << "<default>"
            << QByteArray("[Data] \xFF\xFE junk\nPort=COM4\n");
    }
    void readAndWriteBack()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, port);
        QFETCH(QString, user);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath("qzrmbus.ini");
        QVERIFY(WriteAll(path, before));

        const IniFile ini(path);
        QCOMPARE(ini.ReadString("Data", "Port", "<default>"), port);
        QCOMPARE(ini.ReadString("Data", "User", "<default>"), user);

        QVERIFY(ini.WriteString("Data", "Port", "COM4"));
        const QByteArray written = ReadAll(path);
        QVERIFY2(written == after, qPrintable(written.left(200).toPercentEncoding()));
        QCOMPARE(ini.ReadString("Data", "Port", "<default>"), QString("COM4"));
        QCOMPARE(ini.ReadString("Data", "User", "<default>"), user);
        // Writing the same again changes nothing.
        QVERIFY(ini.WriteString("Data", "Port", "COM4"));
        QCOMPARE(ReadAll(path), after);
    }

    // A write that cannot be done returns false and keeps the file; once the
    // obstacle is gone, the next write works.
    void failedWrite_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<bool>("fileExists");
        QTest::newRow("read-only file") << "file" << true;
        QTest::newRow("read-only folder, file there") << "folder" << true;
        QTest::newRow("read-only folder, no file yet") << "folder" << false;
        QTest::newRow("file that may not be read") << "unreadable" << true;
    }
    void failedWrite()
    {
        QFETCH(QString, obstacle);
        QFETCH(bool, fileExists);
        QTemporaryDir top;
        const QString folder = top.filePath("cfg");
        QVERIFY(QDir().mkdir(folder));
        const QString path = folder + "/qzrmbus.ini";
        const QByteArray old("; Einstellungen\r\n[Data]\r\nPort=COM3\r\nUser=u\r\n");
        if (fileExists)
            QVERIFY(WriteAll(path, old));

        if (obstacle == "file")
            QVERIFY(QFile::setPermissions(path, kReadOnly));
        else if (obstacle == "folder")
            QVERIFY(QFile::setPermissions(folder, kFolderReadOnly));
        else
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));

        const IniFile ini(path);
        // Reading still works (or falls back to the default).
        QCOMPARE(ini.ReadString("Data", "Port", "COM2"),
                 QString(obstacle == "unreadable" || !fileExists ? "COM2" : "COM3"));
        const bool written = ini.WriteString("Data", "Port", "COM1");

        QVERIFY(QFile::setPermissions(folder, kFolderReadWrite));
        if (fileExists)
            QVERIFY(QFile::setPermissions(path, kReadWrite));
        QVERIFY(!written);
        if (fileExists)
            QCOMPARE(ReadAll(path), old);
        else
            QVERIFY(!QFile::exists(path));
        // No temporary file left behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), fileExists ? 1 : 0);

        QVERIFY(ini.WriteString("Data", "Port", "COM1"));
        QCOMPARE(ini.ReadString("Data", "Port", "COM2"), QString("COM1"));
        if (fileExists)
            QCOMPARE(ReadAll(path), QByteArray(old).replace("Port=COM3", "Port=COM1"));
    }

    // A file that keeps its permissions across the write: the program does
    // not make a private file public or the other way round.
    void permissionsKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("qzrmbus.ini");
        QVERIFY(WriteAll(path, "[Data]\nPort=COM3\n"));
        const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
        QVERIFY(QFile::setPermissions(path, mode));
        QVERIFY(IniFile(path).WriteString("Data", "Port", "COM1"));
        const auto ownerGroupOther = QFileDevice::Permissions(0x7077);
        QCOMPARE(QFile::permissions(path) & ownerGroupOther, mode);
    }
};

QTEST_GUILESS_MAIN(TestIniRobustness)
#include "tst_ini_robustness.moc"
