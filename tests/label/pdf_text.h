#pragma once
// The text of a PDF as QPdfWriter writes it, read the way a PDF reader finds
// it: each text object's glyphs turned back into characters through the
// ToUnicode map of the font it was drawn with. Enough for Qt's own output
// (Type 0 fonts, Identity-H glyph codes, Flate-compressed content), not a
// general PDF reader; for tests that check what a written label says.

#include <QByteArray>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtEndian>

namespace pdf_text {

// The stream of object number, inflated when it is Flate-compressed; empty
// when there is no such stream.
inline QByteArray ObjectStream(const QByteArray &pdf, int number)
{
    const QRegularExpression object(QStringLiteral(R"((?:^|\n)%1 0 obj\s*<<(.*?)>>\s*stream\r?\n)").arg(number),
                                    QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = object.match(QString::fromLatin1(pdf));
    if (!match.hasMatch())
        return {};
    const qsizetype start = match.capturedEnd(0);
    const QByteArray data = pdf.mid(start, pdf.indexOf("endstream", start) - start);
    if (!match.captured(1).contains(QLatin1String("/FlateDecode")))
        return data;
    // qUncompress wants the inflated size in front; a guess will do, it grows.
    QByteArray sized(4, '\0');
    qToBigEndian<quint32>(quint32(data.size() * 8), sized.data());
    return qUncompress(sized + data);
}

// Glyph code -> text, from a ToUnicode map's bfchar and bfrange entries.
inline QHash<uint, QString> UnicodeMap(const QByteArray &cmap)
{
    const auto text = [](const QString &hex) {
        QString result;
        for (qsizetype i = 0; i + 4 <= hex.size(); i += 4)
            result += QChar(char16_t(hex.mid(i, 4).toUInt(nullptr, 16)));
        return result;
    };
    QHash<uint, QString> map;
    const QString source = QString::fromLatin1(cmap);
    static const QRegularExpression section(QStringLiteral(R"(begin(bfchar|bfrange)(.*?)end\1)"),
                                            QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression single(QStringLiteral(R"(<(\w+)>\s*<(\w+)>)"));
    static const QRegularExpression range(QStringLiteral(R"(<(\w+)>\s*<(\w+)>\s*(?:<(\w+)>|\[([^\]]*)\]))"));
    static const QRegularExpression hexString(QStringLiteral(R"(<(\w+)>)"));
    for (const QRegularExpressionMatch &block : section.globalMatch(source)) {
        if (block.captured(1) == QLatin1String("bfchar")) {
            for (const QRegularExpressionMatch &entry : single.globalMatch(block.captured(2)))
                map.insert(entry.captured(1).toUInt(nullptr, 16), text(entry.captured(2)));
            continue;
        }
        for (const QRegularExpressionMatch &entry : range.globalMatch(block.captured(2))) {
            const uint first = entry.captured(1).toUInt(nullptr, 16);
            const uint last = entry.captured(2).toUInt(nullptr, 16);
            if (entry.capturedLength(3)) {
                const QString start = text(entry.captured(3));
                for (uint code = first; code <= last; ++code)
                    map.insert(code, QString(QChar(char16_t(start.at(0).unicode() + (code - first)))));
                continue;
            }
            uint code = first;
            for (const QRegularExpressionMatch &each : hexString.globalMatch(entry.captured(4)))
                map.insert(code++, text(each.captured(1)));
        }
    }
    return map;
}

// One line per text object of the first page, white space simplified.
inline QStringList PageText(const QByteArray &pdf)
{
    const QString source = QString::fromLatin1(pdf);
    static const QRegularExpression page(QStringLiteral(R"(/Type /Page\s.*?/Contents (\d+) 0 R)"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch pageMatch = page.match(source);
    if (!pageMatch.hasMatch())
        return {};
    // Font object number -> its ToUnicode map; then the page's font
    // resource names (/F7 7 0 R) -> the same maps.
    static const QRegularExpression fontObject(
        QStringLiteral(R"((?:^|\n)(\d+) 0 obj\s*<< /Type /Font\b[^>]*?/ToUnicode (\d+) 0 R)"));
    static const QRegularExpression fontResource(QStringLiteral(R"(/(F\w*) (\d+) 0 R)"));
    QHash<QString, QHash<uint, QString>> mapsByObject;
    for (const QRegularExpressionMatch &font : fontObject.globalMatch(source))
        mapsByObject.insert(font.captured(1), UnicodeMap(ObjectStream(pdf, font.captured(2).toInt())));
    QHash<QString, QHash<uint, QString>> fonts;
    for (const QRegularExpressionMatch &resource : fontResource.globalMatch(source))
        if (mapsByObject.contains(resource.captured(2)))
            fonts.insert(resource.captured(1), mapsByObject.value(resource.captured(2)));

    const QString content = QString::fromLatin1(ObjectStream(pdf, pageMatch.captured(1).toInt()));
    static const QRegularExpression token(QStringLiteral(R"(/(F\w*) [\d.]+ Tf|<([0-9A-Fa-f]+)> Tj|\bET\b)"));
    QStringList lines;
    QString line;
    QHash<uint, QString> font;
    for (const QRegularExpressionMatch &each : token.globalMatch(content)) {
        if (each.capturedLength(1)) {
            font = fonts.value(each.captured(1));
        } else if (each.capturedLength(2)) {
            const QString glyphs = each.captured(2);
            for (qsizetype i = 0; i + 4 <= glyphs.size(); i += 4)
                line += font.value(glyphs.mid(i, 4).toUInt(nullptr, 16), QStringLiteral("?"));
        } else {
            lines << line.simplified();
            line.clear();
        }
    }
    return lines;
}

} // namespace pdf_text
