// Configuration file (INI semantics, file name, port map), operating mode
// decision and application title.

#include "application.h"
#include "config_location.h"
#include "inifile.h"
#include "operatingmode.h"
#include "options.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Drives the INI reader and writer, the file name rules, command line parsing, the port map, the
// operating mode decision and the title with fixed inputs and exact expected results. Most slots
// come in pairs: Qt Test calls the slot ending in _data first to fill a table, then runs its
// partner once per row, where QFETCH picks the columns by name and type. The class has no data
// members, so no test depends on another having run. Slots that touch the disk make their own
// QTemporaryDir and go through ReadAll and WriteAll, which work on raw bytes so that line ends and
// odd bytes are compared exactly.
class TestConfig : public QObject {
    Q_OBJECT

    QByteArray ReadAll(const QString &path)
    {
        // A file that can't be opened gives the same empty array as an empty file, so a comparison
        // with non-empty bytes also proves that the file exists.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void WriteAll(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        // QVERIFY and QCOMPARE return from the function they stand in. A failure here marks the
        // test as failed, but the calling slot still goes on after the call.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

private slots:
    void lookup_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");  // "<default>": the default comes back

        QTest::newRow("plain") << QByteArray("[Data]\nPort=COM3\n") << "Data" << "Port" << "COM3";
        QTest::newRow("case-insensitive names")
            << QByteArray("[dAtA]\r\nPORT=COM4\r\n") << "Data" << "port" << "COM4";
        // Blanks are dropped inside the brackets, before the key and on both sides of the value: "
        // Port  =  COM1  " reads as COM1.
        QTest::newRow("blanks around names and value")
            << QByteArray("  [ Data ]  \r\n  Port  =  COM1  \r\n") << "Data" << "Port" << "COM1";
        QTest::newRow("quotes dropped") << QByteArray("[Data]\nUser=\"abc def\"\n") << "Data" << "User" << "abc def";
        QTest::newRow("value case kept") << QByteArray("[Data]\nUser=WolkenBand") << "Data" << "User" << "WolkenBand";
        QTest::newRow("empty value is not the default") << QByteArray("[Data]\nUser=\n") << "Data" << "User" << "";
        QTest::newRow("missing key") << QByteArray("[Data]\nUser=x\n") << "Data" << "Port" << "<default>";
        QTest::newRow("missing section") << QByteArray("[Other]\nPort=COM3\n") << "Data" << "Port" << "<default>";
        // The search must stop at the next section header. Port=COM3 belongs to [Other], so asking
        // for it in Data gives the default.
        QTest::newRow("key of the next section")
            << QByteArray("[Data]\nUser=x\n[Other]\nPort=COM3\n") << "Data" << "Port" << "<default>";
        QTest::newRow("key before any section") << QByteArray("Port=COM3\n[Data]\n") << "Data" << "Port" << "<default>";
        QTest::newRow("duplicate key: first wins")
            << QByteArray("[Data]\nPort=COM3\nPort=COM4\n") << "Data" << "Port" << "COM3";
        // Sections of the same name are not merged. Only the first [Data] is searched, it holds
        // just User, and the Port in the second one is not found.
        QTest::newRow("duplicate section: first wins")
            << QByteArray("[Data]\nUser=x\n[Data]\nPort=COM3\n") << "Data" << "Port" << "<default>";
        QTest::newRow("comment is no key") << QByteArray("[Data]\n;Port=COM3\n") << "Data" << "Port" << "<default>";
        QTest::newRow("garbage lines around")
            << QByteArray("garbage\n[Data]\n???\nPort=COM3\nmore garbage") << "Data" << "Port" << "COM3";
        QTest::newRow("no line end at the end") << QByteArray("[Data]\r\nPort=COM3") << "Data" << "Port" << "COM3";
        // The three mark bytes stand directly before the bracket. Unless they are skipped, the
        // first line doesn't start with "[" and the section is missed.
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[Data]\nPort=COM3\n") << "Data" << "Port" << "COM3";
        QTest::newRow("empty file") << QByteArray() << "Data" << "Port" << "<default>";
    }
    void lookup()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("q.ini");
        WriteAll(path, content);
        // The marker is passed as the default and occurs in no file content, so a key that is
        // missing can be told from one that is present with an empty value.
        const QString got = IniFile(path).ReadString(section, key, "<default>");
        QCOMPARE(got, expected);
    }

    void readMissingFileGivesDefault()
    {
        QTemporaryDir dir;
        QCOMPARE(IniFile(dir.filePath("none.ini")).ReadString("Data", "Port", "COM2"), QString("COM2"));
        QVERIFY(!QFile::exists(dir.filePath("none.ini")));  // reading creates nothing
    }

    void write_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        // The replaced line keeps its CRLF, and the comment line and the other key come back byte
        // for byte.
        QTest::newRow("replace, CRLF, other lines kept")
            << QByteArray("; Einstellungen\r\n[Data]\r\nPort=COM2\r\nUser=wolke\r\n")
            << "Data" << "Port" << "COM4"
            << QByteArray("; Einstellungen\r\n[Data]\r\nPort=COM4\r\nUser=wolke\r\n");
        // The key is found without regard to case, but the whole line is rewritten: "  port =
        // COM1" becomes "Port=COM3", with the caller's spelling and no blanks. The section header
        // keeps its capitals, and no line end is added where there was none.
        QTest::newRow("replace, case-insensitive, last line without line end")
            << QByteArray("[DATA]\n  port = COM1") << "Data" << "Port" << "COM3"
            << QByteArray("[DATA]\nPort=COM3");
        QTest::newRow("first of duplicate keys replaced")
            << QByteArray("[Data]\nPort=COM2\nPort=COM3\n") << "Data" << "Port" << "COM1"
            << QByteArray("[Data]\nPort=COM1\nPort=COM3\n");
        // The new key goes after the last filled line of its section, not directly before the next
        // header: User=x, then Port=COM1, then the blank line that separates [Ports]. The added
        // line takes the CRLF of the file.
        QTest::newRow("key added at the end of its section")
            << QByteArray("[Data]\r\nUser=x\r\n\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n")
            << "Data" << "Port" << "COM1"
            << QByteArray("[Data]\r\nUser=x\r\nPort=COM1\r\n\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n");
        // Writing must pick the same section as reading does. If the key went into the second
        // [Data], a later read would look only in the first and return the default.
        QTest::newRow("key added to the first of duplicate sections")
            << QByteArray("[Data]\n[Data]\nUser=x\n") << "Data" << "Port" << "COM1"
            << QByteArray("[Data]\nPort=COM1\n[Data]\nUser=x\n");
        // The last line has no line end, so one must be added before the new header. Otherwise
        // "[Data]" would run on from the value of COM1 and no section would exist.
        QTest::newRow("section added, missing line end supplied")
            << QByteArray("[Ports]\nCOM1=tcp://localhost:5000") << "Data" << "Port" << "COM2"
            << QByteArray("[Ports]\nCOM1=tcp://localhost:5000\n[Data]\nPort=COM2\n");
        // The bytes FF and FE are not valid UTF-8. Decoding the whole file to text and encoding it
        // again would change them, so untouched lines have to be carried over as bytes.
        QTest::newRow("garbage and bytes that are no text kept")
            << QByteArray("junk \xFF\xFE line\n[Data]\n;comment\nPort=COM2\ntrailing junk")
            << "Data" << "Port" << "COM1"
            << QByteArray("junk \xFF\xFE line\n[Data]\n;comment\nPort=COM1\ntrailing junk");
        QTest::newRow("new file") << QByteArray() << "Data" << "Port" << "COM2"
                                  << QByteArray("[Data]\nPort=COM2\n");
    }
    // Each row is checked three ways: the exact bytes on disk, the value read back through a new
    // IniFile, and the folder listing. The listing includes hidden files, so a leftover temporary
    // file with a leading point is noticed too.
    void write()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath("q.ini");
        // An empty "before" means that there is no file at all, so WriteString has to create it.
        if (!before.isEmpty())
            WriteAll(path, before);
        QVERIFY(IniFile(path).WriteString(section, key, value));
        QCOMPARE(ReadAll(path), after);
        QCOMPARE(IniFile(path).ReadString(section, key, "<default>"), value);
        // Nothing but the file itself is left in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"q.ini"});
    }

    void failedWriteIsReportedAndHarmless()
    {
        QTemporaryDir dir;
        // No folder to write into.
        QVERIFY(!IniFile(dir.filePath("missing/q.ini")).WriteString("Data", "Port", "COM1"));
        // The failed write must not create the missing folder on the way.
        QVERIFY(!QFile::exists(dir.filePath("missing")));
        // The name is taken by a folder.
        QVERIFY(QDir(dir.path()).mkdir("q.ini"));
        QVERIFY(!IniFile(dir.filePath("q.ini")).WriteString("Data", "Port", "COM1"));
        QVERIFY(QFileInfo(dir.filePath("q.ini")).isDir());
        // A folder that may not be written: the old file stays as it was.
        if (geteuid() == 0)
            QSKIP("root may write into a read-only folder");
        // The checks above have already run when root skips here; only the read-only folder case
        // is left out.
        const QString sub = dir.filePath("ro");
        QVERIFY(QDir(dir.path()).mkdir("ro"));
        const QByteArray old("[Data]\r\nPort=COM3\r\n");
        WriteAll(sub + "/q.ini", old);
        // Read and execute rights without write: the file can still be reached and read, but no
        // entry can be created or replaced in the folder.
        QVERIFY(QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const bool written = IniFile(sub + "/q.ini").WriteString("Data", "Port", "COM1");
        // The rights are restored before the result is checked. A failing QVERIFY leaves the slot
        // at once, and QTemporaryDir could then not remove the file from the read-only folder.
        QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(!written);
        QCOMPARE(ReadAll(sub + "/q.ini"), old);
    }

    void iniFileName_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no extension: appended") << "/usr/bin/qzrmbus" << "/home/service" << "/home/service/qzrmbus.ini";
        QTest::newRow("extension replaced, capitals lowered")
            << "/opt/qzr/QZRMBus.exe" << "/werk" << "/werk/qzrmbus.ini";
        // Only the part after the last point is replaced: Qzr.Tool.BIN loses .BIN, is lowered to
        // qzr.tool and gets .ini.
        QTest::newRow("last extension only") << "/x/Qzr.Tool.BIN" << "/w" << "/w/qzr.tool.ini";
        // The folder comes from the second argument alone. Its trailing slash must not appear
        // twice in the result.
        QTest::newRow("working directory, not the executable's folder")
            << "/opt/qzr/qzrmbus" << "/tmp/run/" << "/tmp/run/qzrmbus.ini";
        // The letter Ä keeps its case while RGER_Z is lowered, so a general lower-casing such as
        // QString::toLower would fail this row.
        QTest::newRow("only A-Z lowered") << "/x/ÄRGER_Z" << "/w" << "/w/Ärger_z.ini";
    }
    void iniFileName()
    {
        QFETCH(QString, executable);
        QFETCH(QString, workingDirectory);
        QFETCH(QString, expected);
        QCOMPARE(MakeIniFileName(executable, workingDirectory), expected);
    }

    // The user's configuration folder by the XDG rules: XDG_CONFIG_HOME
    // when it is an absolute path, else ~/.config.
    void xdgIniFileName_data()
    {
        QTest::addColumn<QString>("xdgConfigHome");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << "/srv/cfg/" << "/srv/cfg/qzrmbus/qzrmbus.ini";
        QTest::newRow("unset or empty") << "" << "/home/anna/.config/qzrmbus/qzrmbus.ini";
        QTest::newRow("relative: ignored") << "cfg" << "/home/anna/.config/qzrmbus/qzrmbus.ini";
    }
    void xdgIniFileName()
    {
        QFETCH(QString, xdgConfigHome);
        QFETCH(QString, expected);
        QCOMPARE(config::XdgIniFileName(xdgConfigHome, "/home/anna"), expected);
    }

    // The window's command line; what is not its own is left to Qt.
    void windowOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("ini");
        QTest::addColumn<bool>("xdg");
        QTest::addColumn<QStringList>("unknown");
        QTest::addColumn<QString>("error");
        QTest::newRow("none") << QStringList{} << "" << false << QStringList{} << "";
        // Arguments that are not recognised, and their values, are collected in their original
        // order. They are no error here, as the error column stays empty.
        QTest::newRow("--ini FILE, Qt's own kept")
            << QStringList{"-platform", "xcb", "--ini", "a.ini"} << "a.ini" << false << QStringList{"-platform", "xcb"}
            << "";
        QTest::newRow("--ini=FILE and --xdg-config") << QStringList{"--xdg-config", "--ini=/b.ini"} << "/b.ini" << true
                                                     << QStringList{} << "";
        QTest::newRow("--ini without a file") << QStringList{"--ini"} << "" << false << QStringList{}
                                              << "Option --ini braucht einen Wert (Datei).";
        QTest::newRow("--ini= empty") << QStringList{"--ini="} << "" << false << QStringList{}
                                      << "Option --ini braucht einen Wert (Datei).";
        // A repeated option sets the error, yet iniFile still holds the last value, b. A caller
        // therefore has to look at error before using the file name.
        QTest::newRow("--ini twice") << QStringList{"--ini", "a", "--ini", "b"} << "b" << false << QStringList{}
                                     << "Option --ini ist mehrfach angegeben.";
        // "--xdg" is not accepted as a short form of --xdg-config: the flag stays false and the
        // argument lands in unknown.
        QTest::newRow("a typo") << QStringList{"--xdg"} << "" << false << QStringList{"--xdg"} << "";
    }
    void windowOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, ini);
        QFETCH(bool, xdg);
        QFETCH(QStringList, unknown);
        QFETCH(QString, error);
        const TWindowOptions o = ParseWindowOptions(args);
        QCOMPARE(o.iniFile, ini);
        QCOMPARE(o.xdgConfig, xdg);
        QCOMPARE(o.unknown, unknown);
        QCOMPARE(o.error, error);
    }

    void portMap()
    {
        PortMap defaults;
        // Without a loaded file COMn stands for /dev/ttyS(n-1), so COM1 gives ttyS0 and COM4 gives
        // ttyS3. A name that is already a device path passes through unchanged.
        QCOMPARE(defaults.Resolve("COM1"), QString("/dev/ttyS0"));
        QCOMPARE(defaults.Resolve("COM4"), QString("/dev/ttyS3"));
        QCOMPARE(defaults.Resolve("/dev/ttyUSB1"), QString("/dev/ttyUSB1"));

        QTemporaryDir dir;
        const QString path = dir.filePath("q.ini");
        // The section and one key are in lower case, and one entry has blanks around the equals
        // sign, so the map relies on the tolerant lookup of IniFile. COM1 is not listed and must
        // keep its default.
        WriteAll(path, "[Data]\nPort=COM2\n[ports]\ncom2=tcp://127.0.0.1:10001\nCOM3=\nCOM4 = /dev/ttyUSB0\n");
        PortMap map;
        map.Load(IniFile(path));
        QCOMPARE(map.Resolve("COM1"), QString("/dev/ttyS0"));
        QCOMPARE(map.Resolve("COM2"), QString("tcp://127.0.0.1:10001"));
        QCOMPARE(map.Resolve("COM3"), QString("/dev/ttyS2"));  // empty: default
        QCOMPARE(map.Resolve("COM4"), QString("/dev/ttyUSB0"));
    }

    void operatingMode_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("factory");
        QTest::newRow("capitals") << "TESTCODEAB" << true;
        QTest::newRow("lower case") << "testcodeab" << true;
        QTest::newRow("mixed case") << "TestCodeAb" << true;
        QTest::newRow("one character more") << "TESTCODEABC" << false;
        QTest::newRow("one character less") << "TESTCODEA" << false;
        // The input is not trimmed, unlike values read from the INI file; a leading blank makes it
        // a different code.
        QTest::newRow("leading blank") << " TESTCODEAB" << false;
        QTest::newRow("empty") << "" << false;
    }
    void operatingMode()
    {
        QFETCH(QString, user);
        QFETCH(bool, factory);
        // The setting is built from a salt and the code in capitals. The lower and mixed case rows
        // can match only if the entered text is brought to the same case before hashing.
        const QString setting = SaltedCodeHash("0f1e2d3c", "TESTCODEAB");
        QCOMPARE(OperatingModeFor(user, setting) == OperatingMode::Factory, factory);
    }

    void malformedCodeSettingMeansNormalMode()
    {
        // A setting without a colon can't be split into its parts. Even the code that is right in
        // the test above must then give normal mode.
        QCOMPARE(OperatingModeFor("TESTCODEAB", "nocolon"), OperatingMode::Normal);
        QCOMPARE(OperatingModeFor("TESTCODEAB", ""), OperatingMode::Normal);
    }

    void builtInCodeIsAHashOnly()
    {
        const QString setting = BuiltInFactoryCodeHash();
        QVERIFY(setting.contains(':'));
        // Takes everything after the first colon, so a further colon and its text would count
        // towards the length and fail the check.
        QCOMPARE(setting.section(':', 1).size(), 64);
#ifdef QZR_FACTORY_CODE_IS_DEFAULT
        // The product's standard code.
        QCOMPARE(OperatingModeFor("WolkenBand"), OperatingMode::Factory);
        QCOMPARE(OperatingModeFor("wolkenbandx"), OperatingMode::Normal);
        QCOMPARE(OperatingModeFor(QString()), OperatingMode::Normal);
#endif
    }

    void applicationTitle_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("title");
        // The first character keeps its case and the rest is lowered: QZRMBus becomes Qzrmbus. The
        // next row shows that a small first letter is not raised.
        QTest::newRow("windows name") << "/opt/QZRMBus.exe" << "Qzrmbus";
        QTest::newRow("linux name") << "/usr/bin/qzrmbus" << "qzrmbus";
        // The title is cut at the first point, whereas the INI file name loses only its last
        // extension: Qzr.Tool.exe gives the title Qzr.
        QTest::newRow("up to the first point") << "/x/Qzr.Tool.exe" << "Qzr";
        QTest::newRow("single character") << "/x/Q" << "Q";
    }
    void applicationTitle()
    {
        QFETCH(QString, executable);
        QFETCH(QString, title);
        QCOMPARE(ApplicationTitle(executable), title);
    }
};

// Creates a QCoreApplication instead of a GUI one, so the tests run without a display. The moc
// file has to be included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestConfig)
#include "tst_app_config.moc"
