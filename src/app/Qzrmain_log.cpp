// The log pane: every telegram sent and received, as hex.

#include "Qzrmain.h"
#include "ui_Qzrmain.h"

#include "app_texts.h"
#include "exchange_texts.h"
#include "texts.h"

void TForm1::ClearMemo1_ButtonClick()
{
    ui->Memo1->clear();
}

void TForm1::AppendLog(const QString &header, const QByteArray &bytes)
{
    ui->Memo1->appendPlainText(header);
    ui->Memo1->appendPlainText(meter::HexLine(bytes));
}

void TForm1::LogTx(const QByteArray &Telegram)
{
    AppendLog(texts::kLogTxHeader, Telegram);
}

void TForm1::LogRx(const uint8_t *Buffer, int Length)
{
    AppendLog(texts::kLogRxHeader, QByteArray(reinterpret_cast<const char *>(Buffer), qMax(Length, 0)));
}

void TForm1::LogExchange(const session::ExchangeRecord &exchange)
{
    // The link reset sent ahead of an exchange is logged as a pair of its
    // own; every try that went out as its pair with what came for it, then
    // what became of it.
    for (const QString &note : exchange.notes)
        ui->Memo1->appendPlainText(note);
    for (const session::LoggedTelegram &telegram : exchange.Logged()) {
        if (!telegram.tx.isEmpty()) {
            LogTx(telegram.tx);
            LogRx(reinterpret_cast<const uint8_t *>(telegram.rx.constData()), int(telegram.rx.size()));
        }
        if (!telegram.reason.isEmpty())
            ui->Memo1->appendPlainText(telegram.reason);
    }
}
