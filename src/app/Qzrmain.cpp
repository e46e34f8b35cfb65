#include "Qzrmain.h"
#include "ui_Qzrmain.h"

#include "application.h"
#include "comm.h"
#include "exchange_texts.h"
#include "messages.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFont>
#include <QScreen>
#include <QStyle>

namespace {

// The form was drawn for an 11-pixel "MS Sans Serif"; Liberation Sans has
// Arial's metrics, which come closest on Linux, but runs about 7 % wider
// than that bitmap font, so it is narrowed to keep every caption inside the
// places of the design.
QFont FormFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("Helvetica"), QStringLiteral("MS Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    font.setStretch(92);
    return font;
}

// The log pane: "Courier New" bold, 9 pixels; Liberation Mono has its metrics.
QFont LogFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Mono"), QStringLiteral("Courier New"),
                      QStringLiteral("Courier"), QStringLiteral("DejaVu Sans Mono")});
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(9);
    font.setBold(true);
    return font;
}

constexpr int kStatusBarHeight = 19;

} // namespace

TForm1::TForm1(QWidget *parent) : QMainWindow(parent), ui(new Ui::TForm1)
{
    ui->setupUi(this);
    ApplyLook();
    WireHandlers();
    RunHandler(this, &TForm1::FormCreate);
}

TForm1::~TForm1()
{
    if (TQzrApplication *app = TQzrApplication::Instance())
        app->SetExceptionHandler(nullptr);
    TComm::SetPortResolver(nullptr);
}

// ---------------------------------------------------------------------------
// Look and wiring

void TForm1::ApplyLook()
{
    // Sizeable frame with system menu and minimise, but no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    ui->ClientArea->setFont(FormFont());
    ui->Memo1->setFont(LogFont());
    // The status bar keeps the system font and follows the bottom edge; all
    // other controls keep their places when the window is resized.
    ui->StatusBar1->setFixedHeight(kStatusBarHeight);
    ui->StatusBar1->setSizeGripEnabled(true);
    ui->BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    // No item is selected at design; FormCreate selects them.
    for (QComboBox *box : {ui->Comport_Box, ui->Br_Box, ui->MBr_Box})
        box->setCurrentIndex(-1);

    Timer_Global.setObjectName(QStringLiteral("Timer_Global"));
    Timer_Global.setTimerType(Qt::PreciseTimer);  // disabled until Delay starts it

    // Hints of disabled controls are neither shown as tool tip nor in the
    // status bar.
    for (QWidget *widget : findChildren<QWidget *>())
        widget->installEventFilter(this);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ToolTip || event->type() == QEvent::StatusTip) {
        if (auto *widget = qobject_cast<QWidget *>(watched); widget && !widget->isEnabled())
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::RunHandler(QObject *Sender, Handler handler)
{
    try {
        (this->*handler)();
    } catch (...) {
        HandleException(Sender, std::current_exception());
    }
}

template <typename Control, typename Signal>
void TForm1::Wire(Control *control, Signal signal, Handler handler)
{
    connect(control, signal, this, [this, control, handler] { RunHandler(control, handler); });
}

void TForm1::WireHandlers()
{
    // Combo boxes react to the user's pick only; a selection made by the
    // program fires nothing.
    Wire(ui->Comport_Box, &QComboBox::activated, &TForm1::Comport_BoxChange);
    Wire(ui->Br_Box, &QComboBox::activated, &TForm1::Br_BoxChange);
    Wire(ui->MBr_Box, &QComboBox::activated, &TForm1::MBr_BoxChange);

    Wire(ui->PPAdrG_MaskEdit, &TMaskEdit::clicked, &TForm1::PPAdrG_MaskEditClick);
    Wire(ui->PAdr_MaskEdit, &TMaskEdit::clicked, &TForm1::PAdr_MaskEditClick);
    Wire(ui->ID_MaskEdit, &TMaskEdit::clicked, &TForm1::ID_MaskEditClick);
    Wire(ui->Hersteller_MaskEdit, &TMaskEdit::clicked, &TForm1::Hersteller_MaskEditClick);
    Wire(ui->FDA_MaskEdit, &TMaskEdit::clicked, &TForm1::FDA_MaskEditClick);
    Wire(ui->AZP_MaskEdit, &TMaskEdit::clicked, &TForm1::AZP_MaskEditClick);
    Wire(ui->AEB_MaskEdit, &TMaskEdit::clicked, &TForm1::AEB_MaskEditClick);
    Wire(ui->AEA_MaskEdit, &TMaskEdit::clicked, &TForm1::AEA_MaskEditClick);
    Wire(ui->NST_MaskEdit, &TMaskEdit::clicked, &TForm1::NST_MaskEditClick);

    // Check boxes: the user's click only, after the box has changed.
    Wire(ui->AZena_CheckBox, &QCheckBox::clicked, &TForm1::AZena_CheckBoxClick);
    Wire(ui->FDAena_CheckBox, &QCheckBox::clicked, &TForm1::FDAena_CheckBoxClick);
    Wire(ui->RTCcal_CheckBox, &QCheckBox::clicked, &TForm1::RTCcal_CheckBoxClick);

    Wire(ui->Verbindung_Button, &QPushButton::clicked, &TForm1::Verbindung_ButtonClick);
    Wire(ui->Write_Button, &QPushButton::clicked, &TForm1::Write_ButtonClick);
    Wire(ui->Appres_Button, &QPushButton::clicked, &TForm1::Appres_ButtonClick);
    Wire(ui->Freeze_Button, &QPushButton::clicked, &TForm1::Freeze_ButtonClick);
    Wire(ui->PCDT_Button, &QPushButton::clicked, &TForm1::PCDT_ButtonClick);
    Wire(ui->ClearMemo1_Button, &QPushButton::clicked, &TForm1::ClearMemo1_ButtonClick);
    connect(ui->BitBtn1, &QPushButton::clicked, this, &QWidget::close);

    Wire(&Timer_Global, &QTimer::timeout, &TForm1::Timer_GlobalTimer);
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
    RunHandler(this, &TForm1::FormClose);
    event->accept();
}

// ---------------------------------------------------------------------------
// Start-up and configuration

void TForm1::FormCreate()
{
    // 1. From here on every exception of a handler goes to HandleException.
    if (TQzrApplication *app = TQzrApplication::Instance())
        app->SetExceptionHandler(
            [this](QObject *sender, std::exception_ptr e) { HandleException(sender, e); });

    // 2. STUB: create the link controller (TMB_Sio) with this window as owner.

    // 3. The configuration file lives in the working directory, named after
    //    the executable.
    IniFileName = MakeIniFileName(QCoreApplication::applicationFilePath(), QDir::currentPath());

    // 4. Read once; the file is not kept open.
    const IniFile ini(IniFileName);
    PortSetting = ini.ReadString(QString(inikey::kDataSection), QString(inikey::kPort),
                                 QString(inikey::kPortDefault));
    UserSetting = ini.ReadString(QString(inikey::kDataSection), QString(inikey::kUser), QString());
    Ports.Load(ini);
    // Port names such as "COM2" open the device the file maps them to.
    TComm::SetPortResolver([this](const QString &portName) { return ResolvePort(portName); });

    // 5.
    SetModeFieldStates();

    // 6.
    ConfigAddress = 254;
    ui->PPAdrG_MaskEdit->SetText(QStringLiteral("254"));

    // 7. Exact, case-sensitive match; anything else is COM1.
    const qsizetype portIndex = PortMap::PortNames().indexOf(PortSetting);
    ui->Comport_Box->setCurrentIndex(portIndex < 0 ? 0 : int(portIndex));

    // 8. Every start runs at 2400 baud; no change handler fires.
    ui->Br_Box->setCurrentIndex(1);
    ui->MBr_Box->setCurrentIndex(1);

    // 9.-12. STUB: SetPort with the Comport_Box text, SetBaudRate(br2400),
    //        open the port if it is not open, RTS on, DTR on. A serial error
    //        here ends FormCreate before step 13.

    // 13.
    ui->Ns_RadioGroup->SetItemIndex(0);
    ui->Es_RadioGroup->SetItemIndex(0);
    ui->Bg_RadioGroup->SetItemIndex(0);
}

void TForm1::FormShow()
{
    ui->Verbindung_Button->setFocus();
}

void TForm1::FormClose()
{
    // 1. STUB: release the link controller, which closes the port.

    // 2. At every close, whether the port was changed or not.
    if (IniFileName.isEmpty())
        return;
    if (!IniFile(IniFileName).WriteString(QString(inikey::kDataSection), QString(inikey::kPort),
                                          ui->Comport_Box->currentText()))
        qWarning("Konfigurationsdatei %s konnte nicht geschrieben werden",
                 qPrintable(QDir::toNativeSeparators(IniFileName)));
}

void TForm1::HandleException(QObject *Sender, std::exception_ptr E)
{
    Q_UNUSED(Sender);
    if (!E)
        return;
    try {
        std::rethrow_exception(E);
    } catch (const ECommError &error) {
        ShowSerialError(error.Message());
    } catch (...) {
        // Any other exception: nothing is shown and nothing changes.
    }
}

void TForm1::ShowSerialError(const QString &Message)
{
    ShowMessage(QStringLiteral("Schnittstellenfehler: ") + Message, ApplicationTitle());
    EnableButtons();
}

void TForm1::Comport_BoxChange()
{
    // STUB: SetPort with the Comport_Box text, then RTS on, then DTR on.
}

void TForm1::Br_BoxChange()
{
    // STUB: SetBaudRate: item 0 br300, item 2 br9600, anything else br2400.
}

void TForm1::ClearMemo1_ButtonClick()
{
    ui->Memo1->clear();
}

void TForm1::PPAdrG_MaskEditClick() { ui->PPAdrG_MaskEdit->selectAll(); }
void TForm1::PAdr_MaskEditClick() { ui->PAdr_MaskEdit->selectAll(); }
void TForm1::ID_MaskEditClick() { ui->ID_MaskEdit->selectAll(); }
void TForm1::Hersteller_MaskEditClick() { ui->Hersteller_MaskEdit->selectAll(); }
void TForm1::FDA_MaskEditClick() { ui->FDA_MaskEdit->selectAll(); }
void TForm1::AZP_MaskEditClick() { ui->AZP_MaskEdit->selectAll(); }
void TForm1::AEB_MaskEditClick() { ui->AEB_MaskEdit->selectAll(); }
void TForm1::AEA_MaskEditClick() { ui->AEA_MaskEdit->selectAll(); }
void TForm1::NST_MaskEditClick() { ui->NST_MaskEdit->selectAll(); }

QString TForm1::ResolvePort(const QString &PortName) const
{
    return Ports.Resolve(PortName);
}

// ---------------------------------------------------------------------------
// Operating modes

TOperatingMode TForm1::OperatingMode() const
{
    return OperatingModeFor(UserSetting);
}

void TForm1::SetModeFieldStates()
{
    const bool factory = OperatingMode() == omFactory;
    ui->Hersteller_MaskEdit->setEnabled(factory);
    ui->FDA_MaskEdit->setEnabled(false);
    ui->AZP_MaskEdit->setEnabled(false);
    ui->AEB_MaskEdit->setEnabled(false);
    ui->AEA_MaskEdit->setEnabled(false);
    ui->Ns_RadioGroup->setEnabled(factory);
    ui->Es_RadioGroup->setEnabled(factory);
    ui->Bg_RadioGroup->setEnabled(factory);
    // The unlock boxes start unchecked; setChecked fires no click handler.
    ui->AZena_CheckBox->setEnabled(true);
    ui->AZena_CheckBox->setChecked(false);
    ui->FDAena_CheckBox->setEnabled(factory);
    ui->FDAena_CheckBox->setChecked(false);
    ui->RTCcal_CheckBox->setEnabled(factory);
    ui->RTCcal_CheckBox->setChecked(false);
}

void TForm1::AZena_CheckBoxClick()
{
    // The meter clock in both modes; the energy registers in factory mode.
    const bool unlock = ui->AZena_CheckBox->isChecked();
    ui->AZP_MaskEdit->setEnabled(unlock);
    if (OperatingMode() == omFactory) {
        ui->AEB_MaskEdit->setEnabled(unlock);
        ui->AEA_MaskEdit->setEnabled(unlock);
    }
}

void TForm1::FDAena_CheckBoxClick()
{
    if (OperatingMode() != omFactory)
        return;
    ui->FDA_MaskEdit->setEnabled(ui->FDAena_CheckBox->isChecked());
}

// ---------------------------------------------------------------------------
// Meter commands

void TForm1::Verbindung_ButtonClick()
{
    // STUB: read command (REQ_UD2, identification, decoding into the fields).
}

void TForm1::Write_ButtonClick()
{
    // STUB: write command (input checks, data records, SND_UD).
}

void TForm1::Appres_ButtonClick()
{
    // STUB: application reset (CI 0x50) to ConfigAddress.
}

void TForm1::MBr_BoxChange()
{
    // STUB: meter baud rate (CI 0xB8/0xBB/0xBD); the PC follows on success.
}

void TForm1::Freeze_ButtonClick()
{
    // STUB: freeze of all meters (CI 0x54 to address 255).
}

void TForm1::RTCcal_CheckBoxClick()
{
    // STUB: RTC calibration mode on (CI 0xB3) or off (application reset).
}

void TForm1::PCDT_ButtonClick()
{
    // The PC's date and time into the enabled date fields, in the layout
    // the date encoder reads: dd.mm.yy and dd.mm.yy_hh:mm (seconds dropped).
    const QDateTime now = Clock();
    const QDate date = now.date();
    const QTime time = now.time();
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QChar(u'0')); };
    const QString dateText = two(date.day()) + u'.' + two(date.month()) + u'.' + two(date.year() % 100);
    if (ui->FDA_MaskEdit->isEnabled())
        ui->FDA_MaskEdit->SetText(dateText);
    const QString dateTimeText = dateText + u'_' + two(time.hour()) + u':' + two(time.minute());
    if (ui->AZP_MaskEdit->isEnabled())
        ui->AZP_MaskEdit->SetText(dateTimeText);
}

// ---------------------------------------------------------------------------
// Exchange frame

void TForm1::AppendLog(const QString &header, const QByteArray &bytes)
{
    ui->Memo1->appendPlainText(header);
    ui->Memo1->appendPlainText(meter::HexLine(bytes));
}

void TForm1::LogTx(const QByteArray &Telegram)
{
    AppendLog(QString::fromUtf16(meter::kLogTxHeader), Telegram);
}

void TForm1::LogRx(const uint8_t *Buffer, int Length)
{
    AppendLog(QString::fromUtf16(meter::kLogRxHeader),
              QByteArray(reinterpret_cast<const char *>(Buffer), qMax(Length, 0)));
}

void TForm1::EnableButtons()
{
    for (QPushButton *button : {ui->Verbindung_Button, ui->Write_Button, ui->Appres_Button,
                                ui->Freeze_Button, ui->PCDT_Button, ui->ClearMemo1_Button})
        button->setEnabled(true);
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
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
