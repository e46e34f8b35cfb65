#include "messages.h"

#include "confirmation.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <memory>

ShowMessageFunction ShowMessageHook;
ConfirmFunction ConfirmHook;

namespace {
// The texts carry CR LF line breaks; a label breaks at LF alone.
QString Shown(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
} // namespace

void ShowMessage(const QString &text, const QString &caption)
{
    if (ShowMessageHook) {
        ShowMessageHook(text, caption);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, Shown(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QMessageBox *ConfirmationBox(const QString &text, const QString &caption, QWidget *parent, const QString &accept)
{
    auto *box = new QMessageBox(QMessageBox::NoIcon, caption, Shown(text), QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    QPushButton *write = box->addButton(accept.isEmpty() ? texts::kConfirmWrite : accept, QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(texts::kConfirmCancel, QMessageBox::RejectRole);
    // Enter presses the default button even while the focus rests on
    // "Abbrechen", which therefore must not take over as default; Space
    // there cancels, and Esc cancels anywhere.
    box->setDefaultButton(write);
    box->setEscapeButton(cancel);
    cancel->setAutoDefault(false);
    QTimer::singleShot(0, cancel, [cancel] { cancel->setFocus(Qt::OtherFocusReason); });
    return box;
}

bool Confirm(const QString &text, const QString &caption, const QString &accept)
{
    if (ConfirmHook)
        return ConfirmHook(text, caption);
    const std::unique_ptr<QMessageBox> box(ConfirmationBox(text, caption, QApplication::activeWindow(), accept));
    box->exec();
    return box->clickedButton() == box->defaultButton();
}
