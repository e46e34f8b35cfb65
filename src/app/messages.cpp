#include "messages.h"

#include <QApplication>
#include <QMessageBox>

ShowMessageFunction ShowMessageHook;

void ShowMessage(const QString &text, const QString &caption)
{
    if (ShowMessageHook) {
        ShowMessageHook(text, caption);
        return;
    }
    // The texts carry CR LF line breaks; a label breaks at LF alone.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::NoIcon, caption, shown, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
