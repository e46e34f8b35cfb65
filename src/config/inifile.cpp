#include "inifile.h"

#include "port.h"
#include "config_texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

// One line of the file: its bytes without the line end, and the line end
// itself ("\r\n", "\n" or nothing for a last line without one).
struct RawLine {
    QByteArray bytes;
    QByteArray end;
};

enum class LineKind { Other, Section, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    QString name;   // section or key name
    QString value;  // value of a key line
};

QList<RawLine> SplitLines(const QByteArray &content)
{
    QList<RawLine> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        const qsizetype nl = content.indexOf('\n', start);
        if (nl < 0) {
            lines.append({content.mid(start), QByteArray()});
            break;
        }
        qsizetype textEnd = nl;
        if (textEnd > start && content.at(textEnd - 1) == '\r')
            --textEnd;
        lines.append({content.mid(start, textEnd - start), content.mid(textEnd, nl + 1 - textEnd)});
        start = nl + 1;
    }
    return lines;
}

QByteArray JoinLines(const QList<RawLine> &lines)
{
    QByteArray out;
    for (const RawLine &line : lines)
        out += line.bytes + line.end;
    return out;
}

// The line end new lines get: that of the file's first line, LF for a file
// without any.
QByteArray LineEndOf(const QList<RawLine> &lines)
{
    for (const RawLine &line : lines)
        if (!line.end.isEmpty())
            return line.end;
    return QByteArray("\n");
}

ParsedLine Parse(const RawLine &line, bool first)
{
    QByteArray bytes = line.bytes;
    if (first && bytes.startsWith("\xEF\xBB\xBF"))  // UTF-8 byte order mark
        bytes.remove(0, 3);
    const QString text = QString::fromUtf8(bytes).trimmed();
    ParsedLine parsed;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close > 0) {
            parsed.kind = LineKind::Section;
            parsed.name = text.mid(1, close - 1).trimmed();
        }
        return parsed;
    }
    if (text.startsWith(u';'))
        return parsed;
    const qsizetype eq = text.indexOf(u'=');
    if (eq <= 0)
        return parsed;
    parsed.name = text.left(eq).trimmed();
    if (parsed.name.isEmpty())
        return parsed;
    parsed.kind = LineKind::Key;
    QString value = text.mid(eq + 1).trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'')
        && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    parsed.value = value;
    return parsed;
}

bool SameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Where a key lives: index of the first matching section header (-1: none),
// the end of that section (index of the next header or the line count) and
// the index of the first matching key line inside it (-1: none).
struct Location {
    qsizetype section = -1;
    qsizetype sectionEnd = -1;
    qsizetype key = -1;
    QString value;
};

Location Locate(const QList<RawLine> &lines, const QString &section, const QString &key)
{
    Location at;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const ParsedLine p = Parse(lines[i], i == 0);
        if (at.section < 0) {
            if (p.kind == LineKind::Section && SameName(p.name, section.trimmed()))
                at.section = i;
            continue;
        }
        if (p.kind == LineKind::Section) {
            at.sectionEnd = i;
            return at;
        }
        if (at.key < 0 && p.kind == LineKind::Key && SameName(p.name, key.trimmed())) {
            at.key = i;
            at.value = p.value;
        }
    }
    if (at.section >= 0)
        at.sectionEnd = lines.size();
    return at;
}

} // namespace

QStringList IniFile::Keys(const QByteArray &content, const QString &section)
{
    const QList<RawLine> lines = SplitLines(content);
    QStringList keys;
    bool inside = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const ParsedLine p = Parse(lines[i], i == 0);
        if (p.kind == LineKind::Section) {
            if (inside)
                break;
            inside = SameName(p.name, section.trimmed());
        } else if (inside && p.kind == LineKind::Key
                   && std::none_of(keys.cbegin(), keys.cend(), [&](const QString &k) { return SameName(k, p.name); })) {
            keys.append(p.name);
        }
    }
    return keys;
}

std::optional<QString> IniFile::Lookup(const QByteArray &content, const QString &section,
                                       const QString &key)
{
    const Location at = Locate(SplitLines(content), section, key);
    if (at.key < 0)
        return std::nullopt;
    return at.value;
}

QByteArray IniFile::Update(const QByteArray &content, const QString &section, const QString &key,
                           const QString &value)
{
    QList<RawLine> lines = SplitLines(content);
    const QByteArray eol = LineEndOf(lines);
    const QByteArray keyLine = (key.trimmed() + u'=' + value).toUtf8();
    const Location at = Locate(lines, section, key);

    if (at.key >= 0) {
        lines[at.key].bytes = keyLine;  // the line keeps its own line end
        return JoinLines(lines);
    }
    if (at.section >= 0) {
        // Behind the section's last non-blank line, before blank lines that
        // separate it from the next section.
        qsizetype after = at.section;
        for (qsizetype i = at.section + 1; i < at.sectionEnd; ++i)
            if (!lines[i].bytes.trimmed().isEmpty())
                after = i;
        if (lines[after].end.isEmpty())
            lines[after].end = eol;
        lines.insert(after + 1, {keyLine, eol});
        return JoinLines(lines);
    }
    if (!lines.isEmpty() && lines.back().end.isEmpty())
        lines.back().end = eol;
    lines.append({QByteArray("[") + section.trimmed().toUtf8() + ']', eol});
    lines.append({keyLine, eol});
    return JoinLines(lines);
}

QString IniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly))
        return def;
    const QByteArray content = file.readAll();
    file.close();
    return Lookup(content, section, key).value_or(def);
}

bool IniFile::WriteString(const QString &section, const QString &key, const QString &value) const
{
    QByteArray content;
    QFile existing(m_fileName);
    if (existing.exists()) {
        // A file that is there but cannot be read must not be replaced by one
        // holding only this key.
        if (!existing.open(QIODevice::ReadOnly))
            return false;
        content = existing.readAll();
        if (existing.error() != QFileDevice::NoError)
            return false;
        existing.close();
    }
    QSaveFile out(m_fileName);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray updated = Update(content, section, key, value);
    if (out.write(updated) != updated.size())
        return false;  // the temporary file is discarded, the old one stays
    // The write is buffered: a failure (full disk, file-size limit) shows
    // only at the flush, and commit() would replace the old file with the
    // cut-off new one all the same.
    if (!out.flush())
        return false;
    return out.commit();
}

QString MakeIniFileName(const QString &executablePath, const QString &workingDirectory)
{
    QString name = executablePath.mid(executablePath.lastIndexOf(u'/') + 1);
    for (QChar &c : name)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0)
        name = name.left(dot + 1) + QStringLiteral("ini");
    else
        name += QStringLiteral(".ini");
    return QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(name));
}

QStringList PortMap::PortNames()
{
    return {QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"),
            QStringLiteral("COM4")};
}

QString PortMap::DefaultDevice(const QString &portName)
{
    // The serial component's own COM -> device rule, so that there is one.
    if (!PortNames().contains(portName))
        return {};
    return MbusPort::DefaultPortResolver(portName);
}

PortMap::PortMap()
{
    for (const QString &port : PortNames())
        m_devices.insert(port, DefaultDevice(port));
}

void PortMap::Load(const IniFile &ini)
{
    for (const QString &port : PortNames()) {
        const QString device = ini.ReadString(QString(inikey::kPortsSection), port, QString());
        m_devices.insert(port, device.isEmpty() ? DefaultDevice(port) : device);
    }
}

QString PortMap::Resolve(const QString &portName) const
{
    return m_devices.value(portName, MbusPort::DefaultPortResolver(portName));
}

QString IniFileProblem(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        return texts::kIniMissing;
    if (info.isDir())
        return texts::kIniDirectory;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return texts::kIniUnreadable.arg(file.errorString());
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return texts::kIniUnreadable.arg(file.errorString());
    if (content.contains('\0'))
        return texts::kIniBinary;
    // Every line is blank, a comment, a [section] or a key=value pair.
    int number = 0;
    for (const QByteArray &raw : content.split('\n')) {
        ++number;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') ? line.endsWith(']') : line.indexOf('=') > 0)
            continue;
        return texts::kIniSyntax.arg(number);
    }
    return QString();
}
