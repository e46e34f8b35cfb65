#include "Qzrmain.h"
#include "ui_Qzrmain.h"

#include "application.h"
#include "build_commit.h"
#include "bus_access.h"
#include "port.h"
#include "confirmation.h"
#include "inifile.h"
#include "link_controller.h"
#include "main_menu.h"
#include "messages.h"
#include "meter_response.h"
#include "port_texts.h"
#include "record_view.h"
#include "series_view.h"
#include "app_texts.h"
#include "config_texts.h"
#include "texts.h"
#include "write_fields.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QScreen>

#include <utility>

TForm1::TForm1(QWidget *parent, config::IniLocation ini)
    : QMainWindow(parent), ui(new Ui::TForm1), m_iniLocation(std::move(ini))
{
    ui->setupUi(this);
    ApplyLook();
    m_bus = std::make_unique<BusAccess>(this, ui->Memo1, m_commandLabel);
    ConnectBus();
    AddMenu();
    WireHandlers();
    RunHandler(this, &TForm1::FormCreate);
}

TForm1::~TForm1()
{
    if (TQzrApplication *app = TQzrApplication::Instance())
        app->SetExceptionHandler(nullptr);
}

void TForm1::ConnectBus()
{
    m_bus->PortName = [this] { return PortName(); };
    m_bus->Clock = [this] { return Clock(); };
    m_bus->OnFailure = [this](std::exception_ptr e) { HandleException(this, e); };
    m_bus->OnQuietPortFailure = [this] { EnableButtons(); };
    m_bus->OnCommandEnded = [this] {
        ShowPcRate();
        // A close of the form that came in meanwhile, as after its own
        // commands.
        CloseIfPending();
    };
    m_bus->ShowRead = [this](const session::ReadResult &read, uint8_t address) { ShowReadMeter(read, address); };
}

void TForm1::AddMenu()
{
    const MainMenuActions menu = AddMainMenu(*this, *m_bus);
    connect(menu.record, &QAction::triggered, this,
            [this] { TRecordView::Open(this, RecordLocation(), IniFileName); });
    connect(menu.findBaudRate, &QAction::triggered, this, [this] { FindBaudRate(); });
    connect(menu.series, &QAction::triggered, this, [this] {
        TSeriesView::Open(*m_bus, Config.writeAccess, OperatingMode() == OperatingMode::Factory);
    });
}

QString TForm1::RecordLocation() const
{
    // The record the session writes; where that could not be opened, the
    // same location, so that the view says why.
    return RecordStore ? RecordStore->Location() : session::RecordLocation(QString(), Config);
}

bool TForm1::CommandRunning() const
{
    return m_bus->Busy();
}

void TForm1::RunHandler(QObject *Sender, Handler handler)
{
    try {
        (this->*handler)();
    } catch (...) {
        HandleException(Sender, std::current_exception());
    }
    // The close that came in during the command's wait; the link controller
    // is free now and may be released.
    CloseIfPending();
}

void TForm1::CloseIfPending()
{
    if (m_closePending && !m_bus->Busy()) {
        m_closePending = false;
        close();
    }
}

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    if (QScreen *screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    RunHandler(this, &TForm1::FormShow);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The window may be closed while a command waits for its exchange (the
    // wait runs the event loop). Releasing the link controller under that
    // wait would pull it from the running send operation: the close is put
    // off until the command has ended, and happens then. A meter that keeps
    // talking must not hold the close up: a waiting exchange is aborted, it
    // ends at once and the log tells it ("abgebrochen"); a command still in
    // its pause runs to its end.
    if (m_bus->Busy()) {
        m_closePending = true;
        if (Session)
            Session->Abort();
        event->ignore();
        return;
    }
    RunHandler(this, &TForm1::FormClose);
    event->accept();
}

// ---------------------------------------------------------------------------
// Start-up and configuration

void TForm1::FormCreate()
{
    // First, so that a failure of any later step (the port) is shown as
    // the serial-port message rather than lost.
    if (TQzrApplication *app = TQzrApplication::Instance())
        app->SetExceptionHandler(
            [this](QObject *sender, std::exception_ptr e) { HandleException(sender, e); });

    // The meter session with the one link controller, owned by the window
    // for the whole run; its pause in front of a telegram is the window's
    // Delay, and every exchange it runs is logged in Memo1.
    Session = new session::MeterSession(this);
    Session->Pause = [this](int ms) { Delay(uint16_t(ms)); };
    // Between its read and its telegram a write lists every value it
    // sends, as the meter holds it and as sent, and asks; a write that only
    // sends back what was read goes without a question.
    Session->ConfirmWrite = [this](const session::ReadResult &before, const meter::WriteInput &sent) {
        const QList<confirm::SentValue> values = confirm::SentValues(sent, before.header, before.answer);
        return !confirm::ChangesMeter(values)
            || Confirm(confirm::WriteQuestion(ConfigAddress, meter::IdentityFromHeader(before.header).id, values),
                       texts::kConfirmWriteCaption);
    };
    // Every exchange it runs goes into the log pane.
    Session->OnExchange = [this](const session::ExchangeRecord &exchange) { LogExchange(exchange); };
    m_bus->SetSession(Session);
    MB_Sio = &Session->Link();
    // Each open names the device the port stands for, also where an
    // exchange opens the port again.
    connect(MB_Sio, &MbusPort::Opened, this, [this] { ui->Memo1->appendPlainText(porttext::Opened(*MB_Sio)); });

    LoadSettings();
    OpenRecord();
    PreselectLine();

    // A port that cannot be opened raises here: HandleException shows it
    // before the window, and the window opens with the port closed and no
    // characteristics selected. The next exchange tries again. A tcp://
    // port opens while the event loop runs; that counts as a command.
    m_comportIndex = ui->Comport_Box->currentIndex();
    const BusAccess::Claim opening(*m_bus, texts::kCommandPort);
    Session->OpenPort(ui->Comport_Box->currentText());
    Session->SetBaudRate(session::kDefaultBaudRate);

    // The characteristics start at their first items, for a factory write
    // without a read before it.
    ui->Ns_RadioGroup->SetItemIndex(0);
    ui->Es_RadioGroup->SetItemIndex(0);
    ui->Bg_RadioGroup->SetItemIndex(0);
}

void TForm1::LoadSettings()
{
    // The configuration file lives in the working directory, named after
    // the executable, so that each installation folder keeps its own;
    // unless the command line chose one (--ini, or the user's configuration
    // folder for a start from the menu).
    IniFileName = !m_iniLocation.fileName.isEmpty()
        ? m_iniLocation.fileName
        : MakeIniFileName(QCoreApplication::applicationFilePath(), QDir::currentPath());

    // Read once; the file is not kept open, so other programs may edit it
    // while the window runs (it is written again only at close).
    Config = config::Settings::Load(IniFileName);
    m_bus->IniFileName = IniFileName;
    // Port names such as "COM2" open the device the file maps them to.
    Session->UsePorts(Config.ports);
    // A write-access value that cannot be read is said at once; factory
    // writes are refused until it is corrected.
    if (!Config.writeAccess.Usable())
        ui->Memo1->appendPlainText(Config.writeAccess.problem);

    // The mode decides which fields may be edited at all.
    SetModeFieldStates();
    TakeClockAsRead();
}

void TForm1::OpenRecord()
{
    // The record of every reading and change; one that cannot be opened is
    // said at once, and each change is refused while it is required.
    record::Context station = record::ThisStation();
    station.version = QStringLiteral(QZR_VERSION);
    station.commit = QString::fromLatin1(kBuildCommit);
    station.mode = OperatingMode() == OperatingMode::Factory ? record::kModeFactory : record::kModeNormal;
    const session::Recording recording = session::OpenRecording(QString(), Config, station, RecordStore);
    if (!RecordStore)
        ui->Memo1->appendPlainText(recording.unavailable);
    Session->UseRecord(recording);
    Session->OnRecordWarning = [this](const QString &warning) { ui->Memo1->appendPlainText(warning); };
    // A change whose entry could not be completed is not done: said in a
    // box, whatever the meter answered.
    Session->OnRecordIncomplete = [this](const QString &message) {
        ui->Memo1->appendPlainText(message);
        ShowMessage(message, texts::kRecordCaption);
    };
}

void TForm1::PreselectLine()
{
    // 254 reaches whichever single meter is on the line, without knowing
    // its primary address.
    ConfigAddress = session::kDefaultAddress;
    ui->PPAdrG_MaskEdit->SetText(QString::number(session::kDefaultAddress));

    // The port of the last run: exact, case-sensitive match; anything else
    // is COM1.
    const qsizetype portIndex = PortMap::PortNames().indexOf(Config.port);
    ui->Comport_Box->setCurrentIndex(portIndex < 0 ? 0 : int(portIndex));

    // Every start runs at 2400 baud, the meter's default; selections by
    // program fire no change handler.
    ui->Br_Box->setCurrentIndex(BaudItem(session::kDefaultBaudRate));
    ui->MBr_Box->setCurrentIndex(BaudItem(session::kDefaultBaudRate));
    m_mbrIndex = ui->MBr_Box->currentIndex();
}

void TForm1::FormShow()
{
    ui->Verbindung_Button->setFocus();
}

void TForm1::FormClose()
{
    // No command runs here (closeEvent puts a close off until it ends), so
    // the link controller may go; releasing it closes the port.
    m_bus->SetSession(nullptr);
    delete Session;
    Session = nullptr;
    MB_Sio = nullptr;

    // The chosen port for the next start, at every close, whether it was
    // changed or not. A file that cannot be written (read-only folder, full
    // disk) keeps its old content; the user is told, and the window closes
    // all the same.
    if (IniFileName.isEmpty())
        return;
    // The user's configuration folder is made at the first close.
    if (m_iniLocation.createFolder)
        config::CreateIniFolder(IniFileName);
    if (!IniFile(IniFileName).WriteString(inikey::kDataSection, inikey::kPort, ui->Comport_Box->currentText()))
        ShowMessage(texts::kConfigNotWritten + QDir::toNativeSeparators(IniFileName), ApplicationTitle());
}

void TForm1::HandleException(QObject *Sender, std::exception_ptr E)
{
    Q_UNUSED(Sender);
    if (!E)
        return;
    try {
        std::rethrow_exception(E);
    } catch (const PortError &error) {
        // The box names the device the port stands for and the reason in
        // words; the log keeps the failure's own text and code besides.
        if (!MB_Sio) {
            ShowSerialError(error.Message());
            return;
        }
        ui->Memo1->appendPlainText(m_bus->PortFailureLog(error));
        ShowSerialError(porttext::Failed(*MB_Sio, error));
    } catch (...) {
        // Any other exception: nothing is shown and nothing changes.
    }
}

void TForm1::ShowSerialError(const QString &Message)
{
    ShowMessage(texts::kSerialErrorPrefix + Message, ApplicationTitle());
    EnableButtons();
}

// ---------------------------------------------------------------------------
// Operating modes

OperatingMode TForm1::OperatingMode() const
{
    return OperatingModeFor(Config.user);
}

void TForm1::SetModeFieldStates()
{
    ui->Hersteller_MaskEdit->setEnabled(Editable(meter::WriteValue::Manufacturer));
    ui->FDA_MaskEdit->setEnabled(false);
    ui->AZP_MaskEdit->setEnabled(false);
    ui->AEB_MaskEdit->setEnabled(false);
    ui->AEA_MaskEdit->setEnabled(false);
    ui->Ns_RadioGroup->setEnabled(Editable(meter::WriteValue::RatedCurrent));
    ui->Es_RadioGroup->setEnabled(Editable(meter::WriteValue::InputVoltage));
    ui->Bg_RadioGroup->setEnabled(Editable(meter::WriteValue::DeviceType));
    // The unlock boxes start unchecked; setChecked fires no click handler.
    ui->AZena_CheckBox->setEnabled(true);
    ui->AZena_CheckBox->setChecked(false);
    ui->FDAena_CheckBox->setEnabled(Editable(meter::WriteValue::FabricationDate));
    ui->FDAena_CheckBox->setChecked(false);
    ui->RTCcal_CheckBox->setEnabled(OperatingMode() == OperatingMode::Factory);
    ui->RTCcal_CheckBox->setChecked(false);
}

void TForm1::AZena_CheckBoxClick()
{
    // The meter clock in both modes; the energy registers in factory mode.
    const bool unlock = ui->AZena_CheckBox->isChecked();
    ui->AZP_MaskEdit->setEnabled(unlock && Editable(meter::WriteValue::Clock));
    ui->AEB_MaskEdit->setEnabled(unlock && Editable(meter::WriteValue::ImportEnergy));
    ui->AEA_MaskEdit->setEnabled(unlock && Editable(meter::WriteValue::ExportEnergy));
}

void TForm1::FDAena_CheckBoxClick()
{
    ui->FDA_MaskEdit->setEnabled(ui->FDAena_CheckBox->isChecked() && Editable(meter::WriteValue::FabricationDate));
}

bool TForm1::Editable(meter::WriteValue value) const
{
    return OperatingMode() == OperatingMode::Factory || !meter::Describe(value).factory;
}

meter::WriteInput TForm1::WriteInputFromFields() const
{
    fields::WriteFields in;
    for (const meter::WriteValueInfo &info : meter::WriteValueTable()) {
        QWidget *control = findChild<QWidget *>(info.control);
        if (const auto *group = qobject_cast<TRadioGroup *>(control))
            in.choices[info.value] = {group->isEnabled(), group->ItemIndex()};
        else if (const auto *edit = qobject_cast<TMaskEdit *>(control))
            in.texts[info.value] = {edit->Text(), edit->isEnabled()};
    }
    in.texts[meter::WriteValue::Clock].enabled = ClockToBeSent();
    in.manufacturerPlaceholder = m_herstellerPlaceholder;
    return fields::WriteInputFrom(in);
}

void TForm1::Write_ButtonClick()
{
    const BusAccess::Claim command(*m_bus, texts::kCommandWrite);
    if (!command)
        return;

    if (!CheckConfigAddress())
        return;
    DisableCommandButton(ui->Write_Button);
    ShowHourglass();

    // The enabled fields are checked in a fixed order; the first refusal is
    // shown and its field gets the focus. Factory values are refused while
    // the write-access value cannot be read. Nothing is sent then.
    const meter::WriteInput fields = WriteInputFromFields();
    const auto refused = [this](const std::optional<session::WriteResult> &write) {
        if (!write || (write->status != session::Status::InputRefused
                       && write->status != session::Status::WriteAccessInvalid))
            return false;
        ShowMessage(write->text, write->caption);
        if (write->field)
            WriteFieldControl(*write->field)->setFocus();
        RestoreCursor();
        EnableCommandButton(ui->Write_Button);
        return true;
    };
    const auto done = [this] {
        RestoreCursor();
        EnableCommandButton(ui->Write_Button);
    };

    // To every meter (255) only the clock and the due date go out; no meter
    // answers, so there is nothing to read first or back.
    if (ConfigAddress == mbus::kAddressBroadcast) {
        // Asked like any write, once the values pass their checks (the
        // session refuses what cannot go out and says why).
        const meter::BroadcastWrite toAll = meter::ForBroadcast(fields);
        if (!toAll.Empty() && !session::MeterSession::CheckWrite(toAll.input, Config.writeAccess)
            && !Confirm(confirm::BroadcastWriteQuestion(confirm::SentValues(toAll.input)),
                        texts::kConfirmWriteCaption)) {
            ui->Memo1->appendPlainText(texts::kWriteDeclinedLog);
            done();
            return;
        }
        const session::WriteResult write = Session->Write(ConfigAddress, fields, Config.writeAccess);
        if (refused(write) || !FinishExchange(write))
            return;
        done();
        return;
    }
    if (const auto early = session::MeterSession::CheckWrite(fields, Config.writeAccess)) {
        Session->RecordRefusedWrite(ui->Comport_Box->currentText(), ConfigAddress, fields, *early);
        refused(early);
        return;
    }

    // Read the meter (at 254: only when one meter answers), ask about what
    // changes, one pause, the SND_UD, read back and compare: an
    // acknowledgement alone does not prove the meter took the values.
    const session::VerifiedWriteResult write = Session->WriteVerified(ConfigAddress, fields, Config.writeAccess);
    if (refused(write))
        return;
    if (write.status == session::Status::Declined) {
        ui->Memo1->appendPlainText(texts::kWriteDeclinedLog);
        done();
        return;
    }
    if (!FinishExchange(write))
        return;
    // The form shows what the meter holds now.
    if (write.readBack && write.after.known) {
        ShowIdentity(write.after);
        ShowMeterData(write.after);
    }
    if (write.notTaken.isEmpty()) {
        ui->Memo1->appendPlainText(texts::kWriteTakenLog);
    } else {
        const QString names = meter::LabelList(write.notTaken);
        ui->Memo1->appendPlainText(texts::kWriteNotTakenLog.arg(names));
        ShowMessage(texts::kWriteNotTakenMessage.arg(names), texts::kAbortCaption);
    }
    done();
}

QWidget *TForm1::WriteFieldControl(meter::WriteValue value) const
{
    return findChild<QWidget *>(meter::Describe(value).control);
}

void TForm1::Delay(uint16_t Milliseconds)
{
    DelayElapsed = false;
    Timer_Global.setInterval(Milliseconds);
    Timer_Global.start();
    // Sleeps in the event loop until something arrives; the timer ends it.
    while (!DelayElapsed)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Timer_Global.stop();
}

void TForm1::Timer_GlobalTimer()
{
    DelayElapsed = true;
}
