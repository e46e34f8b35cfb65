// The port and the baud rates: the PC's port and rate, the meter's rate
// (a command of its own) and the search for the rate a meter answers at.

#include "Qzrmain.h"
#include "ui_Qzrmain.h"

#include "app_texts.h"
#include "bus_access.h"
#include "confirmation.h"
#include "messages.h"
#include "texts.h"

#include <utility>

void TForm1::Comport_BoxChange()
{
    // A tcp:// port opens while the event loop runs. That counts as a
    // running command: no exchange starts on a half-open port, and a close
    // waits for the open's end. A pick while a command runs is refused.
    const int index = ui->Comport_Box->currentIndex();
    const BusAccess::Claim command(*m_bus, texts::kCommandPort);
    if (!command) {
        ui->Comport_Box->setCurrentIndex(m_comportIndex);
        return;
    }
    // Takes effect at once; the file learns the port at close. A port that
    // cannot be opened stays chosen, and the next exchange tries it again.
    // The link controller refuses it as well while an exchange runs.
    const int previous = std::exchange(m_comportIndex, index);
    if (!Session->OpenPort(ui->Comport_Box->currentText())) {
        QApplication::beep();
        m_comportIndex = previous;
        ui->Comport_Box->setCurrentIndex(previous);
        return;
    }
}

void TForm1::Br_BoxChange()
{
    // The PC side only; the time-outs follow at the next exchange.
    Session->SetBaudRate(BaudOfBox(ui->Br_Box));
}

void TForm1::ShowPcRate()
{
    // A bus window's command may leave the PC at the rate a meter answered
    // at; the session is there already, the box only shows it.
    const session::BaudRate rate = Session->PcBaudRate();
    const int item = BaudItem(rate);
    if (item == ui->Br_Box->currentIndex())
        return;
    const QSignalBlocker quiet(ui->Br_Box);
    ui->Br_Box->setCurrentIndex(item);
    // The meter answered at that rate: the meter's box shows it too, so
    // that picking another rate there (and Enter) changes the meter's.
    ui->MBr_Box->setCurrentIndex(item);
    m_mbrIndex = item;
    ui->Memo1->appendPlainText(texts::kPcBaudLog.arg(session::BaudValue(rate)));
}

int TForm1::BaudItem(session::BaudRate Rate) const
{
    // Both boxes hold the same items, the rate right-aligned in five places.
    return ui->Br_Box->findText(QString::number(session::BaudValue(Rate)).rightJustified(5, u' '));
}

session::BaudRate TForm1::BaudOfBox(const QComboBox *Box)
{
    return session::BaudRateFromValue(Box->currentText().trimmed().toInt()).value_or(session::kDefaultBaudRate);
}

void TForm1::MBr_BoxChange()
{
    // The item the user picked; a refused pick made during this command's
    // wait must not change what the command applies.
    const int index = ui->MBr_Box->currentIndex();
    const session::BaudRate rate = BaudOfBox(ui->MBr_Box);
    const BusAccess::Claim command(*m_bus, texts::kCommandMeterBaud);
    if (!command) {
        ui->MBr_Box->setCurrentIndex(m_mbrIndex);
        return;
    }

    // Asked first: the meter then talks at the new rate only, and the PC
    // follows it.
    const int baud = ui->MBr_Box->itemText(index).trimmed().toInt();
    if (!Confirm(confirm::BaudQuestion(ConfigAddress, baud), texts::kConfirmBaudCaption)) {
        ui->MBr_Box->setCurrentIndex(m_mbrIndex);
        return;
    }

    // The telegram and its acknowledgement go at the PC's present rate; the
    // meter switches once its acknowledgement is out.
    if (FinishExchange(Session->SetMeterBaudRate(ConfigAddress, rate))) {
        // The PC follows. Selections by program fire no change handler.
        ui->MBr_Box->setCurrentIndex(index);
        ui->Br_Box->setCurrentIndex(index);
        Br_BoxChange();
    } else {
        // The meter still runs at the PC's rate: show that one again.
        ui->MBr_Box->setCurrentIndex(ui->Br_Box->currentIndex());
    }
    m_mbrIndex = ui->MBr_Box->currentIndex();
}

void TForm1::FindBaudRate()
{
    m_bus->Run(texts::kCommandFindBaud, [this] { FindBaudRateOfMeter(); });
}

void TForm1::FindBaudRateOfMeter()
{
    if (!CheckConfigAddress())
        return;
    ShowHourglass();
    const session::BaudSearchResult found = Session->FindBaudRate(ConfigAddress);
    RestoreCursor();
    if (!FinishExchange(found) || !found.rate)
        return;
    ui->Memo1->appendPlainText(texts::kBaudFoundLog.arg(session::BaudValue(*found.rate)));
    if (found.read.known)
        ShowReadMeter(found.read, ConfigAddress);
    else
        ShowIdentity(found.read);
}

QString TForm1::PortName() const
{
    return ui->Comport_Box->currentText();
}
