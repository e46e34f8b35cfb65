#include "export.h"

#include "app_texts.h"
#include "inifile.h"
#include "messages.h"
#include "output_csv.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QTableWidget>

SaveFileFunction SaveFileHook;

QByteArray TableCsv(const QTableWidget *table, const QStringList &header)
{
    QList<QStringList> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column)
            cells << table->item(row, column)->text();
        rows << cells;
    }
    return output::CsvBytes(header, rows);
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
