#include "manual.h"

#include <QFile>
#include <QStringList>

namespace {

// The escapes inside a line, HTML-escaped: fonts become
// <b>/<i> spans, the named characters their letters. `open` is the font
// span still open at the line's start and is updated for the next line.
QString Inline(const QString &text, QString &open)
{
    QString out = open.isEmpty() ? QString() : QStringLiteral("<%1>").arg(open);
    const auto close = [&] {
        if (!open.isEmpty())
            out += QStringLiteral("</%1>").arg(open);
        open.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\\' || i + 1 >= text.size()) {
            out += QString(c).toHtmlEscaped();
            continue;
        }
        const QChar e = text.at(++i);
        if (e == u'f' && i + 1 < text.size()) {
            const QChar font = text.at(++i);
            close();
            if (font == u'B')
                open = QStringLiteral("b");
            else if (font == u'I')
                open = QStringLiteral("i");
            if (!open.isEmpty())
                out += QStringLiteral("<%1>").arg(open);
        } else if (e == u'(' && i + 2 < text.size()) {
            const QString name = text.mid(i + 1, 2);
            i += 2;
            if (name == u"en")
                out += QChar(0x2013);
            else if (name == u"em")
                out += QChar(0x2014);
            else
                out += name;
        } else if (e == u'-') {
            out += u'-';
        } else if (e == u'e') {
            out += u'\\';
        } else if (e == u'&') {
            // zero-width: nothing to show
        } else {
            out += e;
        }
    }
    if (!open.isEmpty())
        out += QStringLiteral("</%1>").arg(open);
    return out;
}

// The words of a macro line; a quoted word keeps its blanks.
QStringList Arguments(const QString &rest)
{
    QStringList words;
    QString word;
    bool quoted = false, any = false;
    for (const QChar c : rest) {
        if (c == u'"') {
            quoted = !quoted;
            any = true;
        } else if (c == u' ' && !quoted) {
            if (any)
                words << word;
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        words << word;
    return words;
}

// .BR and its kin: the words in two alternating fonts, without blanks.
QString Alternating(const QStringList &words, const QString &first, const QString &second)
{
    QString out;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &tag = i % 2 == 0 ? first : second;
        QString none;
        const QString text = Inline(words.at(i), none);
        out += tag.isEmpty() ? text : QStringLiteral("<%1>%2</%1>").arg(tag, text);
    }
    return out;
}

} // namespace

QString ManPageHtml(const QString &roff)
{
    QString html;
    QString paragraph;  // the text of the running paragraph
    QString open;       // a font span open across lines
    bool preformatted = false;
    bool termNext = false;  // .TP: the next line is the term
    bool inList = false;    // inside a <dl> of .TP entries
    int indent = 0;         // .RS depth
    const auto flush = [&] {
        if (!paragraph.trimmed().isEmpty())
            html += (inList ? QStringLiteral("<dd>%1</dd>\n") : QStringLiteral("<p>%1</p>\n")).arg(paragraph.trimmed());
        paragraph.clear();
    };
    const auto endList = [&] {
        flush();
        if (inList)
            html += QStringLiteral("</dl>\n");
        inList = false;
    };
    const auto add = [&](const QString &text) {
        if (termNext) {
            html += QStringLiteral("<dt>%1</dt>\n").arg(text);
            termNext = false;
            return;
        }
        paragraph += (preformatted ? QString() : QStringLiteral(" ")) + text + (preformatted ? QStringLiteral("\n") : QString());
    };

    for (const QString &raw : roff.split(u'\n')) {
        const QString &line = raw;
        if (!line.startsWith(u'.')) {
            add(Inline(line, open));
            continue;
        }
        const qsizetype blank = line.indexOf(u' ');
        const QString macro = line.mid(1, blank < 0 ? -1 : blank - 1);
        const QStringList args = blank < 0 ? QStringList() : Arguments(line.mid(blank + 1));
        if (macro == u"TH") {
            QString none;
            html += QStringLiteral("<h1>%1</h1>\n").arg(Inline(args.value(0), none));
        } else if (macro == u"SH" || macro == u"SS") {
            endList();
            QString none;
            html += QStringLiteral("<h2>%1</h2>\n").arg(Inline(args.join(u' '), none));
        } else if (macro == u"PP" || macro == u"LP" || macro == u"P") {
            endList();
        } else if (macro == u"TP") {
            flush();
            if (!inList)
                html += QStringLiteral("<dl>\n");
            inList = true;
            termNext = true;
        } else if (macro == u"RS") {
            flush();
            html += QStringLiteral("<blockquote>\n");
            ++indent;
        } else if (macro == u"RE") {
            flush();
            if (indent > 0) {
                html += QStringLiteral("</blockquote>\n");
                --indent;
            }
        } else if (macro == u"nf") {
            flush();
            preformatted = true;
        } else if (macro == u"fi") {
            if (!paragraph.isEmpty())
                html += QStringLiteral("<pre>%1</pre>\n").arg(paragraph);
            paragraph.clear();
            preformatted = false;
        } else if (macro == u"br") {
            if (!preformatted)
                paragraph += QStringLiteral("<br>");
        } else if (macro == u"B" || macro == u"I") {
            QString none;
            const QString tag = macro == u"B" ? QStringLiteral("b") : QStringLiteral("i");
            add(QStringLiteral("<%1>%2</%1>").arg(tag, Inline(args.join(u' '), none)));
        } else if (macro.size() == 2 && QStringLiteral("BIR").contains(macro.at(0))
                   && QStringLiteral("BIR").contains(macro.at(1))) {
            const auto tag = [](QChar f) {
                return f == u'B' ? QStringLiteral("b") : f == u'I' ? QStringLiteral("i") : QString();
            };
            add(Alternating(args, tag(macro.at(0)), tag(macro.at(1))));
        } else {
            add(Inline(line, open));
        }
    }
    endList();
    while (indent-- > 0)
        html += QStringLiteral("</blockquote>\n");
    return html;
}

QString ManualHtml()
{
    QString html = QStringLiteral("<html><body>\n");
    for (const QString &page : {QStringLiteral(":/manual/qzrmbus.1"), QStringLiteral(":/manual/qzrmbus-cli.1")}) {
        QFile file(page);
        if (file.open(QIODevice::ReadOnly))
            html += ManPageHtml(QString::fromUtf8(file.readAll())) + QStringLiteral("<hr>\n");
    }
    return html + QStringLiteral("</body></html>\n");
}
