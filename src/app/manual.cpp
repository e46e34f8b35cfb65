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

namespace {

// The HTML of a man page as it is written, line by line: the paragraph
// that runs, the font span open across lines, and the lists and indents
// that are open.
class ManPageWriter {
public:
    // A text line (not a request).
    void Text(const QString &line) { Add(Inline(line, m_open)); }
    // The request `macro` with its arguments, from `line`.
    void Request(const QString &macro, const QStringList &args, const QString &line);
    // The HTML, every list and indent closed.
    QString Finish()
    {
        EndList();
        while (m_indent-- > 0)
            m_html += QStringLiteral("</blockquote>\n");
        return m_html;
    }

private:
    void Flush()
    {
        if (!m_paragraph.trimmed().isEmpty())
            m_html += (m_inList ? QStringLiteral("<dd>%1</dd>\n") : QStringLiteral("<p>%1</p>\n"))
                          .arg(m_paragraph.trimmed());
        m_paragraph.clear();
    }
    void EndList()
    {
        Flush();
        if (m_inList)
            m_html += QStringLiteral("</dl>\n");
        m_inList = false;
    }
    void Add(const QString &text)
    {
        if (m_termNext) {
            m_html += QStringLiteral("<dt>%1</dt>\n").arg(text);
            m_termNext = false;
            return;
        }
        m_paragraph += (m_preformatted ? QString() : QStringLiteral(" ")) + text
                       + (m_preformatted ? QStringLiteral("\n") : QString());
    }

    QString m_html;
    QString m_paragraph;  // the text of the running paragraph
    QString m_open;       // a font span open across lines
    bool m_preformatted = false;
    bool m_termNext = false;  // .TP: the next line is the term
    bool m_inList = false;    // inside a <dl> of .TP entries
    int m_indent = 0;         // .RS depth
};

void ManPageWriter::Request(const QString &macro, const QStringList &args, const QString &line)
{
    if (macro == u"TH") {
        QString none;
        m_html += QStringLiteral("<h1>%1</h1>\n").arg(Inline(args.value(0), none));
    } else if (macro == u"SH" || macro == u"SS") {
        EndList();
        QString none;
        m_html += QStringLiteral("<h2>%1</h2>\n").arg(Inline(args.join(u' '), none));
    } else if (macro == u"PP" || macro == u"LP" || macro == u"P") {
        EndList();
    } else if (macro == u"TP") {
        Flush();
        if (!m_inList)
            m_html += QStringLiteral("<dl>\n");
        m_inList = true;
        m_termNext = true;
    } else if (macro == u"RS") {
        Flush();
        m_html += QStringLiteral("<blockquote>\n");
        ++m_indent;
    } else if (macro == u"RE") {
        Flush();
        if (m_indent > 0) {
            m_html += QStringLiteral("</blockquote>\n");
            --m_indent;
        }
    } else if (macro == u"nf") {
        Flush();
        m_preformatted = true;
    } else if (macro == u"fi") {
        if (!m_paragraph.isEmpty())
            m_html += QStringLiteral("<pre>%1</pre>\n").arg(m_paragraph);
        m_paragraph.clear();
        m_preformatted = false;
    } else if (macro == u"br") {
        if (!m_preformatted)
            m_paragraph += QStringLiteral("<br>");
    } else if (macro == u"B" || macro == u"I") {
        QString none;
        const QString tag = macro == u"B" ? QStringLiteral("b") : QStringLiteral("i");
        Add(QStringLiteral("<%1>%2</%1>").arg(tag, Inline(args.join(u' '), none)));
    } else if (macro.size() == 2 && QStringLiteral("BIR").contains(macro.at(0))
               && QStringLiteral("BIR").contains(macro.at(1))) {
        const auto tag = [](QChar f) {
            return f == u'B' ? QStringLiteral("b") : f == u'I' ? QStringLiteral("i") : QString();
        };
        Add(Alternating(args, tag(macro.at(0)), tag(macro.at(1))));
    } else {
        Text(line);
    }
}

} // namespace

QString ManPageHtml(const QString &roff)
{
    ManPageWriter page;
    for (const QString &line : roff.split(u'\n')) {
        if (!line.startsWith(u'.')) {
            page.Text(line);
            continue;
        }
        const qsizetype blank = line.indexOf(u' ');
        const QString macro = line.mid(1, blank < 0 ? -1 : blank - 1);
        const QStringList args = blank < 0 ? QStringList() : Arguments(line.mid(blank + 1));
        page.Request(macro, args, line);
    }
    return page.Finish();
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
