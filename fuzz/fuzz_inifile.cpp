// The INI parser and writer on arbitrary bytes (binary garbage, long lines,
// any mix of line ends, duplicate sections and keys, byte order marks).
//
// Checked for a write of key=value into a section:
//  - reading the key back gives the value;
//  - every other key reads as before;
//  - every other line stays byte for byte, with its own line end: at most
//    the key's own line changes, or the key line (and its section header)
//    is added, and a last line without a line end may gain one;
//  - writing the same again changes nothing.

#include "fuzz_check.h"
#include "inifile.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

// What the failing input wrote, for the report.
QByteArray g_content, g_updated;
QString g_section, g_key, g_value;

// Lines with their line ends ("\n", "\r\n" or none for a last line without).
struct Line {
    QByteArray bytes;
    QByteArray end;
    bool operator==(const Line &) const = default;
};

QList<Line> Lines(const QByteArray &content)
{
    QList<Line> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        const qsizetype nl = content.indexOf('\n', start);
        if (nl < 0) {
            lines.append({content.mid(start), {}});
            break;
        }
        const qsizetype textEnd = nl > start && content[nl - 1] == '\r' ? nl - 1 : nl;
        lines.append({content.mid(start, textEnd - start), content.mid(textEnd, nl + 1 - textEnd)});
        start = nl + 1;
    }
    return lines;
}

// The names and values a write uses: the program's own, and a few that
// differ only in case or blanks.
const std::array<const char *, 5> kSections{"Data", "data", "Ports", " Data ", "X"};
const std::array<const char *, 6> kKeys{"Port", "PORT", "User", "COM1", " Port", "k"};
const std::array<const char *, 5> kValues{"COM1", "COM4", "", "tcp://127.0.0.1:5000", "a b=c;d"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzcheck::g_target = "fuzz_inifile";
    fuzzcheck::g_report = [] {
        std::fprintf(stderr, "  write [%s] %s=%s\n  before: %s\n  after:  %s\n", qPrintable(g_section),
                     qPrintable(g_key), qPrintable(g_value), g_content.toPercentEncoding(" []=;").constData(),
                     g_updated.toPercentEncoding(" []=;").constData());
    };
    FuzzedDataProvider in(data, size);
    const QString section = QString::fromLatin1(kSections[in.ConsumeIntegralInRange<size_t>(0, kSections.size() - 1)]);
    const QString key = QString::fromLatin1(kKeys[in.ConsumeIntegralInRange<size_t>(0, kKeys.size() - 1)]);
    const QString value = QString::fromLatin1(kValues[in.ConsumeIntegralInRange<size_t>(0, kValues.size() - 1)]);
    const QByteArray content = QByteArray::fromStdString(in.ConsumeRemainingBytesAsString());

    const QByteArray updated = IniFile::Update(content, section, key, value);
    g_content = content;
    g_updated = updated;
    g_section = section;
    g_key = key;
    g_value = value;

    // The key reads back as written.
    REQUIRE(IniFile::Lookup(updated, section, key) == std::optional<QString>(value));

    // Every other key reads as before: one of the same section, the same key
    // in another section.
    const auto unchanged = [&](const QString &otherSection, const QString &otherKey) {
        return IniFile::Lookup(updated, otherSection, otherKey) == IniFile::Lookup(content, otherSection, otherKey);
    };
    const QString otherKey = key.trimmed().compare(u"User", Qt::CaseInsensitive) == 0 ? QStringLiteral("Port")
                                                                                       : QStringLiteral("User");
    REQUIRE(unchanged(section, otherKey));
    REQUIRE(unchanged(section.trimmed().compare(u"Ports", Qt::CaseInsensitive) == 0 ? QStringLiteral("Data")
                                                                                     : QStringLiteral("Ports"),
                      key));

    // Writing the same again changes nothing.
    REQUIRE(IniFile::Update(updated, section, key, value) == updated);
    if (updated == content)
        return 0;

    // Only the key's line changes, or the key (with its section) is added.
    // A last line without a line end gains one when something is added
    // behind it.
    QByteArray original = content;
    if (!content.endsWith('\n') && updated.startsWith(content)) {
        const QByteArray rest = updated.mid(content.size());
        original += rest.startsWith("\r\n") ? QByteArray("\r\n") : rest.startsWith('\n') ? QByteArray("\n") : QByteArray();
    }
    const QList<Line> before = Lines(original);
    const QList<Line> after = Lines(updated);
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix
           && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const qsizetype removed = before.size() - prefix - suffix;
    const qsizetype added = after.size() - prefix - suffix;
    REQUIRE(removed <= 1);
    REQUIRE(added >= removed && added <= removed + 2);
    if (added == removed + 2)
        REQUIRE(after[prefix].bytes.startsWith('['));  // a new section header
    // The changed or added key line.
    const Line &keyLine = after[prefix + added - 1];
    REQUIRE(keyLine.bytes == (key.trimmed() + u'=' + value).toUtf8());
    return 0;
}
