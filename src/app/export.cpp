#include "export.h"

#include "app_texts.h"
#include "inifile.h"
#include "messages.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

SaveFileFunction SaveFileHook;

namespace {

QString CsvField(const QString &text)
{
    if (!text.contains(u';') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QByteArray CsvLine(const QStringList &fields)
{
    QStringList out;
    for (const QString &field : fields)
        out << CsvField(field);
    return out.join(u';').toUtf8() + "\r\n";
}

} // namespace

QByteArray CsvBytes(const QStringList &header, const QList<QStringList> &rows)
{
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += CsvLine(header);
    for (const QStringList &row : rows)
        bytes += CsvLine(row);
    return bytes;
}

bool ExportTable(QWidget *parent, const QString &iniFileName, const QString &suggestedName, const QByteArray &csv,
                 const QByteArray &json)
{
    const IniFile ini(iniFileName);
    const QString folder = ini.ReadString(kExportSection, kExportFolder, QDir::homePath());
    const QString path = SaveFileHook ? SaveFileHook(folder, suggestedName)
                                      : QFileDialog::getSaveFileName(parent, texts::kExportTitle,
                                                                     QDir(folder).filePath(suggestedName),
                                                                     texts::kExportFilter);
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (info.absolutePath() != folder)
        ini.WriteString(kExportSection, kExportFolder, info.absolutePath());
    QSaveFile file(path);
    const bool isJson = info.suffix().compare(QStringLiteral("json"), Qt::CaseInsensitive) == 0;
    if (!file.open(QIODevice::WriteOnly) || file.write(isJson ? json : csv) < 0 || !file.commit()) {
        ShowMessage(texts::kExportFailed.arg(QDir::toNativeSeparators(path), file.errorString()), texts::kExportTitle);
        return false;
    }
    return true;
}
