#pragma once
// The program's configuration file: Windows INI text, read and written with
// the semantics of the Windows profile-string functions.
//
//  - Section and key names match without regard to case; blanks around names
//    and values are ignored, and one pair of matching quotes around a value
//    is dropped.
//  - A missing file, section or key yields the caller's default.
//  - When a section or key occurs twice, the first one counts.
//  - A write creates the file and the section when they are missing and
//    changes only the key's own line: every other line, comments and lines
//    that are neither section nor key included, stays byte for byte, with its
//    own line end (CRLF or LF) and without a line end where the file had none.
//  - A write goes to a temporary file in the same folder that then replaces
//    the old file, so a failed write leaves the old file intact and reports
//    false.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

class IniFile {
public:
    explicit IniFile(const QString &fileName) : m_fileName(fileName) {}
    const QString &FileName() const { return m_fileName; }

    // The key's value, or `def` when file, section or key are missing or the
    // file cannot be read. The file is opened for this read only.
    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    // Writes key=value into the section. False when the file could not be
    // written; the file on disk is then unchanged.
    bool WriteString(const QString &section, const QString &key, const QString &value) const;

    // The same on the bytes of a file: the value, if the key exists ...
    static std::optional<QString> Lookup(const QByteArray &content, const QString &section,
                                         const QString &key);
    // The keys of the section's first occurrence, in file order, each once
    // (as first written); empty when the section is missing.
    static QStringList Keys(const QByteArray &content, const QString &section);
    // ... and the bytes after writing key=value.
    static QByteArray Update(const QByteArray &content, const QString &section,
                             const QString &key, const QString &value);

private:
    QString m_fileName;
};

// Path of the configuration file: the executable's file name with the letters
// A-Z turned into a-z, in the given working directory (not the executable's
// folder). An extension is replaced by "ini" ("QZRMBus.exe" -> "qzrmbus.ini");
// a name without one, as usual on Linux, gets ".ini" appended ("qzrmbus" ->
// "qzrmbus.ini").
QString MakeIniFileName(const QString &executablePath, const QString &workingDirectory);

// Why a configuration file named on purpose cannot be used (missing, a
// directory, unreadable, binary, a line that is no INI syntax), or an empty
// string when it can. Every line must be blank, a comment, a [section] or a
// key=value pair.
QString IniFileProblem(const QString &fileName);

// Section and keys of the configuration file.
namespace inikey {
inline constexpr QLatin1String kDataSection("Data");
inline constexpr QLatin1String kPort("Port");
inline constexpr QLatin1String kPortDefault("COM2");
inline constexpr QLatin1String kUser("User");
// Per installation, the meter's write-access value as eight hex digits; the
// program only reads it.
inline constexpr QLatin1String kWriteAccess("WriteAccess");
inline constexpr QLatin1String kPortsSection("Ports");
// The record of every operation: where it lives (a file, or a
// postgresql:// URL; empty: the default file), whether a change that cannot
// be recorded is refused (1, the default) or goes on (0), and whether reads,
// scans and searches are recorded too (1, the default) or only changes (0).
inline constexpr QLatin1String kRecordSection("Protokoll");
inline constexpr QLatin1String kRecordDatabase("Datenbank");
inline constexpr QLatin1String kRecordRequired("Pflicht");
inline constexpr QLatin1String kRecordReads("Lesen");
} // namespace inikey

// The port names the window offers (COM1 to COM4) and the device behind each:
// /dev/ttyS0 to /dev/ttyS3 unless section "Ports" of the configuration file
// names another device for the port (a path such as /dev/ttyUSB0, or
// tcp://host:port for an M-Bus gateway or the meter simulator,
// rfc2217://host:port for a gateway that lets the PC set its line). An empty
// value keeps the default. The program only reads that section.
class PortMap {
public:
    static QStringList PortNames();
    // /dev/ttyS<n-1> for COM<n> (n = 1 to 4); empty for any other name.
    static QString DefaultDevice(const QString &portName);

    PortMap();
    // Takes the devices from section "Ports", keys COM1 to COM4.
    void Load(const IniFile &ini);
    // The device for a port name; a name that is not COM1 to COM4 goes by
    // the serial component's default rule, so a device path or a tcp:// URL
    // can be used directly.
    QString Resolve(const QString &portName) const;

private:
    QHash<QString, QString> m_devices;
};
