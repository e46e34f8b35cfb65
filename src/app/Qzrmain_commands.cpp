// The meter commands but the write (read, reset, freeze, RTC calibration),
// the fields a read fills, and the frame every command runs in: the address
// check, the report of its outcome, the buttons, the focus and the cursor.

#include "Qzrmain.h"
#include "ui_Qzrmain.h"

#include "app_texts.h"
#include "bus_access.h"
#include "confirmation.h"
#include "desktop.h"
#include "meter_reading.h"
#include "messages.h"
#include "output_text.h"
#include "texts.h"
#include "write_fields.h"

#include <QCheckBox>

void TForm1::Verbindung_ButtonClick()
{
    const BusAccess::Claim command(*m_bus, texts::kCommandRead);
    if (!command)
        return;

    ui->ProgressBar1->setValue(0);
    if (!CheckConfigAddress())
        return;
    DisableCommandButton(ui->Verbindung_Button);
    ShowHourglass();
    ui->Hersteller_MaskEdit->SetText(QString());
    m_herstellerPlaceholder = false;
    ui->Generation_Edit->clear();
    ui->Status_Edit->clear();

    // REQ_UD2, at once: a read needs no pause in front. A port that fails
    // takes the earlier meter's values with it (below), before its box.
    session::ReadResult read;
    try {
        read = Session->Read(ConfigAddress);
    } catch (const PortError &) {
        ClearMeterValues();
        throw;
    }
    // A read that failed (no answer, a broken one, the port gone, the
    // meter's report of an application error, a frame that is no meter's
    // answer) carries no values of this meter: the earlier meter's must not
    // stay on screen, where the next write would send them to this one.
    if (!read.Ok())
        ClearMeterValues();
    if (read.status == session::Status::MeterError || read.status == session::Status::NotAnAnswer)
        ui->Memo1->appendPlainText(read.text);
    if (!FinishExchange(read))
        return;
    // A read sent to the broadcast address gets no answer; the time-out has
    // been taken as the broadcast's normal end. Nothing was received, so
    // there is nothing to identify, and the values of the meter read before
    // must not stay on screen as if they were this one's.
    if (!read.answered) {
        ClearMeterValues();
        ui->Memo1->appendPlainText(texts::kReadBroadcastLog);
        return;
    }

    ui->ProgressBar1->setValue(30);
    ShowIdentity(read);
    if (read.known) {
        ui->ProgressBar1->setValue(60);
        ShowMeterData(read);
        ui->ProgressBar1->setValue(100);
    } else {
        // Not the meter whose fixed answer layout this program reads. Its
        // identity and records, read by the general EN 13757-3 rules, go
        // into the log so that the technician still sees what it holds.
        const session::Result unknown = session::MeterSession::UnknownMeter();
        ShowMessage(unknown.text, unknown.caption);
        for (const QString &line : output::RecordLogLines(meter::DecodeVariableData(read.answer)))
            ui->Memo1->appendPlainText(line);
        // Then its reading as a table, with every telegram it has to send.
        OpenReading(ConfigAddress, read);
    }
    RestoreCursor();
    EnableCommandButton(ui->Verbindung_Button);
}

void TForm1::OpenReading(uint8_t address, const session::ReadResult &first)
{
    const session::MultiReadResult read = Session->ReadAll(address, session::kReadTelegrams, first);
    auto *view = new TMeterReading(*m_bus, MeterTarget{address, std::nullopt, std::nullopt}, read);
    PlaceNear(view, this);
    view->show();
}

void TForm1::ShowReadMeter(const session::ReadResult &read, uint8_t address)
{
    ShowIdentity(read);
    ShowMeterData(read);
    ui->ProgressBar1->setValue(100);
    // The next command reaches this meter alone, not whatever answers at
    // the address the field held before (254 reaches any single meter).
    ConfigAddress = address;
    ui->PPAdrG_MaskEdit->SetText(QString::number(address));
}

void TForm1::ShowIdentity(const session::ReadResult &read)
{
    const meter::IdentityTexts identity = meter::IdentityFromHeader(read.header);
    ui->Hersteller_MaskEdit->SetText(identity.manufacturer);
    m_herstellerPlaceholder = identity.manufacturer == meter::kManufacturerPlaceholder;
    ui->Generation_Edit->setText(identity.generation);
    if (!read.header.Id.isEmpty())
        ui->ID_MaskEdit->SetText(identity.id);
    if (!read.known)
        return;
    ui->PAdr_MaskEdit->SetText(identity.primaryAddress);
    ui->Status_Edit->setText(identity.status);
}

void TForm1::ShowMeterData(const session::ReadResult &Read)
{
    const meter::MeterData data = meter::DecodeMeterData(Read.answer, Read.header.Status);
    // A value wider than its field shows the overflow mark, never a cut one.
    ui->AEB_MaskEdit->SetText(meter::EnergyFieldText(data.importEnergy));
    ui->AEA_MaskEdit->SetText(meter::EnergyFieldText(data.exportEnergy));
    ui->LB_MaskEdit->SetText(meter::EnergyFieldText(data.importPower));
    ui->LA_MaskEdit->SetText(meter::EnergyFieldText(data.exportPower));
    ui->SEB_MaskEdit->SetText(meter::EnergyFieldText(data.dueImportEnergy));
    ui->SEA_MaskEdit->SetText(meter::EnergyFieldText(data.dueExportEnergy));
    ui->AZP_MaskEdit->SetText(data.clock);
    TakeClockAsRead();
    ui->ST_MaskEdit->SetText(data.lastDueDate);
    ui->NST_MaskEdit->SetText(data.nextDueDate);
    ui->FDA_MaskEdit->SetText(data.fabricationDate);
    ui->Ns_RadioGroup->SetItemIndex(data.characteristics.ratedCurrent);
    ui->Es_RadioGroup->SetItemIndex(data.characteristics.inputVoltage);
    ui->Bg_RadioGroup->SetItemIndex(data.characteristics.deviceType);
    ui->Status_Edit->setText(data.status);
    ui->PErr_CheckBox->setChecked(data.flags.pErr);
    ui->TErr_CheckBox->setChecked(data.flags.tErr);
    ui->AppErr_CheckBox->setChecked(data.flags.appErr);
    ui->LErr_CheckBox->setChecked(data.flags.lErr);
    ui->PhErr_CheckBox->setChecked(data.flags.phErr);
    ui->DrErr_CheckBox->setChecked(data.flags.drErr);
}

void TForm1::ClearMeterValues()
{
    for (TMaskEdit *edit : {ui->ID_MaskEdit, ui->PAdr_MaskEdit, ui->Hersteller_MaskEdit, ui->FDA_MaskEdit,
                            ui->AZP_MaskEdit, ui->AEB_MaskEdit, ui->AEA_MaskEdit, ui->LB_MaskEdit,
                            ui->LA_MaskEdit, ui->ST_MaskEdit, ui->SEB_MaskEdit, ui->SEA_MaskEdit,
                            ui->NST_MaskEdit})
        edit->SetText(QString());
    TakeClockAsRead();
    m_herstellerPlaceholder = false;
    ui->Generation_Edit->clear();
    ui->Status_Edit->clear();
    for (TRadioGroup *group : {ui->Ns_RadioGroup, ui->Es_RadioGroup, ui->Bg_RadioGroup})
        group->SetItemIndex(-1);
    for (QCheckBox *box : {ui->PErr_CheckBox, ui->TErr_CheckBox, ui->AppErr_CheckBox, ui->LErr_CheckBox,
                           ui->PhErr_CheckBox, ui->DrErr_CheckBox})
        box->setChecked(false);
}

void TForm1::Appres_ButtonClick()
{
    const BusAccess::Claim command(*m_bus, texts::kCommandReset);
    if (!command)
        return;
    // To the present ConfigAddress, which may be the broadcast address left
    // by a freeze; asked first, naming it.
    if (!Confirm(confirm::ResetQuestion(ConfigAddress), texts::kConfirmResetCaption, texts::kConfirmSend)) {
        ui->Memo1->appendPlainText(texts::kCommandDeclinedLog.arg(texts::kCommandReset));
        return;
    }
    FinishExchange(Session->Reset(ConfigAddress));
}

void TForm1::Freeze_ButtonClick()
{
    const BusAccess::Claim command(*m_bus, texts::kCommandFreeze);
    if (!command)
        return;

    // Every meter on the bus copies its energies into its due-date values,
    // overwriting the last ones: asked first. None answers a broadcast. The
    // address stays 255 for the commands that follow until the address
    // field is read again.
    if (!Confirm(texts::kConfirmFreezeQuestion, texts::kConfirmFreezeCaption, texts::kConfirmSend)) {
        ui->Memo1->appendPlainText(texts::kCommandDeclinedLog.arg(texts::kCommandFreeze));
        return;
    }
    ConfigAddress = mbus::kAddressBroadcast;
    DisableCommandButton(ui->Freeze_Button);
    ShowHourglass();
    if (!FinishExchange(Session->Freeze()))
        return;
    RestoreCursor();
    EnableCommandButton(ui->Freeze_Button);
}

void TForm1::RTCcal_CheckBoxClick()
{
    // The box has already changed; its new state says what to send. A
    // refused click is undone, since nothing was sent for it.
    const bool on = ui->RTCcal_CheckBox->isChecked();
    const BusAccess::Claim command(*m_bus, texts::kCommandRtc);
    if (!command) {
        ui->RTCcal_CheckBox->setChecked(!on);
        return;
    }

    // The box shows the mode the meter is in: a command that failed, or
    // was refused before anything was sent, leaves it as it was.
    if (!CheckConfigAddress()) {
        ui->RTCcal_CheckBox->setChecked(!on);
        return;
    }
    if (!Confirm(confirm::RtcQuestion(ConfigAddress, on), texts::kConfirmRtcCaption, texts::kConfirmSend)) {
        ui->RTCcal_CheckBox->setChecked(!on);
        ui->Memo1->appendPlainText(texts::kCommandDeclinedLog.arg(texts::kCommandRtc));
        return;
    }
    ShowHourglass();
    // On: CI 0xB3 starts the 1 Hz output of the meter clock. Off: the
    // application reset ends it; there is no telegram of its own for that.
    if (FinishExchange(Session->Rtc(ConfigAddress, on)))
        RestoreCursor();
    else
        ui->RTCcal_CheckBox->setChecked(!on);
}

void TForm1::PCDT_ButtonClick()
{
    // The PC's date and time into the enabled date fields, in the layout
    // the date encoder reads: dd.mm.yy and dd.mm.yy_hh:mm (seconds dropped).
    const meter::DateTimeParts now = meter::DateTimePartsOf(Clock());
    if (ui->FDA_MaskEdit->isEnabled())
        ui->FDA_MaskEdit->SetText(meter::DateText(now));
    const QString dateTimeText = meter::DateTimeText(now);
    if (ui->AZP_MaskEdit->isEnabled()) {
        ui->AZP_MaskEdit->SetText(dateTimeText);
        m_clockFromPc = true;
    }
}

void TForm1::TakeClockAsRead()
{
    m_clockAsRead = ui->AZP_MaskEdit->Text();
    m_clockFromPc = false;
}

bool TForm1::ClockToBeSent() const
{
    // The clock field shows the meter's time of the last read, which has
    // moved on since: sent back as shown it would set the meter's clock
    // back. It goes out only when the user set it (typed, or the PC's).
    return ui->AZP_MaskEdit->isEnabled() && (m_clockFromPc || ui->AZP_MaskEdit->Text() != m_clockAsRead);
}

void TForm1::EnableButtons()
{
    for (QPushButton *button : {ui->Verbindung_Button, ui->Write_Button, ui->Appres_Button,
                                ui->Freeze_Button, ui->PCDT_Button, ui->ClearMemo1_Button})
        button->setEnabled(true);
    RestoreFocus();
    RestoreCursor();
}

void TForm1::DisableCommandButton(QPushButton *Button)
{
    // Qt hands the keyboard focus of a disabled button on to the next
    // control, which is the next command button: an Enter or Space meant for
    // "&Lesen" would then start a write. The focus is taken away instead,
    // and given back when the button is enabled again.
    if (Button->hasFocus()) {
        m_focusBack = Button;
        Button->clearFocus();
    }
    Button->setEnabled(false);
}

void TForm1::EnableCommandButton(QPushButton *Button)
{
    Button->setEnabled(true);
    RestoreFocus();
}

void TForm1::RestoreFocus()
{
    // Only where nothing else has taken the focus meanwhile (a refused
    // field of the write, the user's click).
    if (m_focusBack && m_focusBack->isEnabled() && !focusWidget())
        m_focusBack->setFocus();
    m_focusBack = nullptr;
}

void TForm1::ShowHourglass()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TForm1::RestoreCursor()
{
    // Back to the default arrow: no override left, however many were set.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

bool TForm1::CheckConfigAddress()
{
    if (const std::optional<uint8_t> address = session::MeterSession::CheckAddress(fields::AddressFrom(ui->PPAdrG_MaskEdit->Text()))) {
        ConfigAddress = *address;
        return true;
    }
    const session::Result refused = session::MeterSession::AddressRefused();
    ShowMessage(refused.text, refused.caption);
    ui->PPAdrG_MaskEdit->setFocus();
    return false;
}

void TForm1::ReportLinkStatus(const session::Result &Outcome)
{
    switch (Outcome.status) {
    case session::Status::Ok:
        return;
    case session::Status::Aborted:
        // The window closes; the log has told it.
        break;
    case session::Status::Broadcast:
        // No meter answers the broadcast address: silence is its normal end,
        // and the command goes on as after an answer.
        break;
    default:
        ShowMessage(Outcome.text, Outcome.caption);
        break;
    }
    EnableButtons();
}

bool TForm1::FinishExchange(const session::Result &Outcome)
{
    ReportLinkStatus(Outcome);
    return Outcome.Ok();
}
