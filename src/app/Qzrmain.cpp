#include "Qzrmain.h"
#include "ui_Qzrmain.h"

#include "application.h"
#include "build_commit.h"
#include "comm.h"
#include "confirmation.h"
#include "desktop.h"
#include "exchange_texts.h"
#include "inifile.h"
#include "mb_lay2.h"
#include "main_menu.h"
#include "meter_reading.h"
#include "messages.h"
#include "meter_response.h"
#include "port_texts.h"
#include "record_output.h"
#include "app_texts.h"
#include "config_texts.h"
#include "texts.h"
#include "write_fields.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QStyle>

#include <cmath>
#include <utility>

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
// The client area as designed, above the status bar: the window starts at
// this size and never gets smaller, so no control is cut off.
constexpr QSize kClientDesign(576, 453 - kStatusBarHeight);

} // namespace

// Claims the link controller for one meter command, from its first step to
// its last. The waits of Delay and of the exchange keep the event loop
// running, so every other control stays usable meanwhile; a second command
// started from there would take over the running exchange's telegram,
// timer and status. It is refused with a beep instead, and the status bar,
// which names the running command for as long as it runs, says so.
class TForm1::TCommandScope {
public:
    TCommandScope(TForm1 &form, const QString &name)
        : m_form(form), m_owner(!form.m_commandRunning && form.MB_Sio != nullptr)
    {
        if (m_owner) {
            m_form.m_commandRunning = true;
            m_form.m_runningCommand = name;
            m_form.m_commandLabel->setText(texts::kCommandRunning.arg(name));
        } else {
            QApplication::beep();
            if (m_form.m_commandRunning)
                m_form.m_commandLabel->setText(texts::kCommandRefused.arg(m_form.m_runningCommand, name));
        }
    }
    ~TCommandScope()
    {
        if (m_owner) {
            m_form.m_commandRunning = false;
            m_form.m_runningCommand.clear();
            m_form.m_commandLabel->clear();
        }
    }
    TCommandScope(const TCommandScope &) = delete;
    TCommandScope &operator=(const TCommandScope &) = delete;
    explicit operator bool() const { return m_owner; }

private:
    TForm1 &m_form;
    bool m_owner;
};

TForm1::TForm1(QWidget *parent, config::IniLocation ini)
    : QMainWindow(parent), ui(new Ui::TForm1), m_iniLocation(std::move(ini))
{
    ui->setupUi(this);
    ApplyLook();
    AddMainMenu(*this);
    WireHandlers();
    RunHandler(this, &TForm1::FormCreate);
}

TForm1::~TForm1()
{
    if (TQzrApplication *app = TQzrApplication::Instance())
        app->SetExceptionHandler(nullptr);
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
    ui->ClientArea->setMinimumSize(kClientDesign);
    m_memoDesign = ui->Memo1->geometry();
    m_clearDesign = ui->ClearMemo1_Button->geometry();
    m_closeDesign = ui->BitBtn1->geometry();
    ui->StatusBar1->setSizeGripEnabled(true);
    // The running meter command, on the right; the hints keep the rest.
    m_commandLabel = new QLabel(ui->StatusBar1);
    m_commandLabel->setObjectName(QStringLiteral("CommandLabel"));
    ui->StatusBar1->addPermanentWidget(m_commandLabel);
    ui->BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    // No item is selected at design; FormCreate selects them.
    for (QComboBox *box : {ui->Comport_Box, ui->Br_Box, ui->MBr_Box})
        box->setCurrentIndex(-1);

    Timer_Global.setObjectName(QStringLiteral("Timer_Global"));
    Timer_Global.setTimerType(Qt::PreciseTimer);  // disabled until Delay starts it

    ApplyValueContrast();

    // Hints of disabled controls are neither shown as tool tip nor in the
    // status bar; a wheel over a closed combo box and Enter on a button are
    // taken here too.
    for (QWidget *widget : findChildren<QWidget *>())
        widget->installEventFilter(this);
}

void TForm1::ApplyValueContrast()
{
    // The meter's values stay readable where their fields are not editable
    // (the display fields, and the mode's locked fields after a read):
    // the disabled text is drawn at a contrast of at least 4.5:1 to the
    // disabled field's background instead of the style's faint grey.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const auto readableOn = [&](const QColor &background) {
        return luminance(background) > 0.18 ? QColor(0x50, 0x50, 0x50) : QColor(0xD0, 0xD0, 0xD0);
    };
    QList<QWidget *> values;
    for (QLineEdit *edit : findChildren<QLineEdit *>())
        values << edit;
    for (QCheckBox *box : {ui->PErr_CheckBox, ui->TErr_CheckBox, ui->AppErr_CheckBox, ui->LErr_CheckBox,
                           ui->PhErr_CheckBox, ui->DrErr_CheckBox})
        values << box;
    for (TRadioGroup *group : {ui->Ns_RadioGroup, ui->Es_RadioGroup, ui->Bg_RadioGroup})
        values << group;
    for (QWidget *widget : values) {
        QPalette palette = widget->palette();
        const QColor text = readableOn(palette.color(QPalette::Disabled, QPalette::Base));
        const QColor windowText = readableOn(palette.color(QPalette::Disabled, QPalette::Window));
        palette.setColor(QPalette::Disabled, QPalette::Text, text);
        palette.setColor(QPalette::Disabled, QPalette::WindowText, windowText);
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, windowText);
        widget->setPalette(palette);
    }
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ToolTip:
    case QEvent::StatusTip:
        if (auto *widget = qobject_cast<QWidget *>(watched); widget && !widget->isEnabled())
            return true;
        break;
    case QEvent::Wheel:
        // Qt picks the next item of a closed combo box on a wheel notch and
        // reports it as the user's pick: the meter's baud rate or the port
        // would change under a pointer that merely rests there. Only opening
        // the list and choosing, or the keys while the box has the focus,
        // pick an item.
        if (qobject_cast<QComboBox *>(watched))
            return true;
        break;
    case QEvent::KeyPress:
        if (watched == ui->MBr_Box && MeterBaudKey(static_cast<QKeyEvent *>(event)))
            return true;
        if (auto *button = qobject_cast<QPushButton *>(watched)) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
            if ((enter || key->key() == Qt::Key_Space) && plain)
                // A command started from the keyboard keeps the focus frame
                // visible on its button.
                setAttribute(Qt::WA_KeyboardFocusChange);
            if (enter && plain && !key->isAutoRepeat()) {
                // Enter and keypad Enter click the focused button, as Space
                // does.
                button->click();
                return true;
            }
        }
        break;
    case QEvent::FocusOut:
        // A rate moved to with the keys but not chosen is given up when
        // the box is left: the box shows the rate the meter runs at.
        if (watched == ui->MBr_Box && !m_commandRunning) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
                ui->MBr_Box->setCurrentIndex(m_mbrIndex);
        }
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TForm1::MeterBaudKey(const QKeyEvent *key)
{
    // Qt picks the next item of a closed combo box on an arrow key and
    // reports it as the user's pick: one key press would change the meter's
    // baud rate. The keys only move the selection here; Enter chooses it
    // (as does a pick from the opened list), and the choice is confirmed
    // before anything is sent. Alt+arrow, F4 and Space open the list.
    if (key->modifiers() & Qt::AltModifier)
        return false;
    QComboBox *box = ui->MBr_Box;
    const int last = box->count() - 1;
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
    case Qt::Key_PageUp:
        box->setCurrentIndex(qMax(box->currentIndex() - 1, 0));
        return true;
    case Qt::Key_Down:
    case Qt::Key_Right:
    case Qt::Key_PageDown:
        box->setCurrentIndex(qMin(box->currentIndex() + 1, last));
        return true;
    case Qt::Key_Home:
        box->setCurrentIndex(0);
        return true;
    case Qt::Key_End:
        box->setCurrentIndex(last);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (box->currentIndex() != m_mbrIndex)
            RunHandler(box, &TForm1::MBr_BoxChange);
        return true;
    default:
        // A typed character would search the items and pick one as well.
        return !key->text().isEmpty() && key->text().front().isPrint() && key->key() != Qt::Key_Space;
    }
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
    if (m_closePending && !m_commandRunning) {
        m_closePending = false;
        close();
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
    // Typing into the manufacturer field makes its text the user's.
    connect(ui->Hersteller_MaskEdit, &TMaskEdit::edited, this, [this] { m_herstellerPlaceholder = false; });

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

void TForm1::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // Every control keeps its place; the log takes the room a larger
    // window gives, its two buttons stay at its right.
    const QSize grown = (ui->ClientArea->size() - kClientDesign).expandedTo(QSize(0, 0));
    ui->Memo1->setGeometry(m_memoDesign.adjusted(0, 0, grown.width(), grown.height()));
    ui->ClearMemo1_Button->setGeometry(m_clearDesign.translated(grown.width(), 0));
    ui->BitBtn1->setGeometry(m_closeDesign.translated(grown.width(), 0));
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
    if (m_commandRunning) {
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
    // The link reset sent ahead of an exchange is logged as a pair of its
    // own; every try that went out as its pair with what came for it, then
    // what became of it.
    Session->OnExchange = [this](const session::ExchangeRecord &exchange) {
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
    };
    MB_Sio = &Session->Link();
    // Each open names the device the port stands for, also where an
    // exchange opens the port again.
    connect(MB_Sio, &TComm::Opened, this, [this] { ui->Memo1->appendPlainText(porttext::Opened(*MB_Sio)); });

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
    PortSetting = Config.port;
    UserSetting = Config.user;
    // Port names such as "COM2" open the device the file maps them to.
    Session->UsePorts(Config.ports);
    // A write-access value that cannot be read is said at once; factory
    // writes are refused until it is corrected.
    if (!Config.writeAccess.Usable())
        ui->Memo1->appendPlainText(Config.writeAccess.problem);

    // The mode decides which fields may be edited at all.
    SetModeFieldStates();
    TakeClockAsRead();

    // The record of every reading and change; one that cannot be opened is
    // said at once, and each change is refused while it is required.
    record::Context station = record::ThisStation();
    station.version = QStringLiteral(QZR_VERSION);
    station.commit = QString::fromLatin1(kBuildCommit);
    station.mode = OperatingMode() == omFactory ? record::kModeFactory : record::kModeNormal;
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

    // 254 reaches whichever single meter is on the line, without knowing
    // its primary address.
    ConfigAddress = session::kDefaultAddress;
    ui->PPAdrG_MaskEdit->SetText(QString::number(session::kDefaultAddress));

    // The port of the last run: exact, case-sensitive match; anything else
    // is COM1.
    const qsizetype portIndex = PortMap::PortNames().indexOf(PortSetting);
    ui->Comport_Box->setCurrentIndex(portIndex < 0 ? 0 : int(portIndex));

    // Every start runs at 2400 baud, the meter's default; selections by
    // program fire no change handler.
    ui->Br_Box->setCurrentIndex(BaudItem(session::kDefaultBaudRate));
    ui->MBr_Box->setCurrentIndex(BaudItem(session::kDefaultBaudRate));
    m_mbrIndex = ui->MBr_Box->currentIndex();

    // A port that cannot be opened raises here: HandleException shows it
    // before the window, and the window opens with the port closed and no
    // characteristics selected. The next exchange tries again. A tcp://
    // port opens while the event loop runs; that counts as a command.
    m_comportIndex = ui->Comport_Box->currentIndex();
    const TCommandScope opening(*this, texts::kCommandPort);
    Session->OpenPort(ui->Comport_Box->currentText());
    Session->SetBaudRate(session::kDefaultBaudRate);

    // The characteristics start at their first items, for a factory write
    // without a read before it.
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
    // No command runs here (closeEvent puts a close off until it ends), so
    // the link controller may go; releasing it closes the port.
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
    } catch (const ECommError &error) {
        // The box names the device the port stands for and the reason in
        // words; the log keeps the failure's own text and code besides.
        if (!MB_Sio) {
            ShowSerialError(error.Message());
            return;
        }
        ui->Memo1->appendPlainText(PortFailureLog(error));
        ShowSerialError(porttext::Failed(*MB_Sio, error));
    } catch (...) {
        // Any other exception: nothing is shown and nothing changes.
    }
}

QString TForm1::PortFailureLog(const ECommError &error) const
{
    return porttext::Failed(*MB_Sio, error) + QStringLiteral(" – ") + error.Message().trimmed();
}

void TForm1::ShowSerialError(const QString &Message)
{
    ShowMessage(texts::kSerialErrorPrefix + Message, ApplicationTitle());
    EnableButtons();
}

void TForm1::Comport_BoxChange()
{
    // A tcp:// port opens while the event loop runs. That counts as a
    // running command: no exchange starts on a half-open port, and a close
    // waits for the open's end. A pick while a command runs is refused.
    const int index = ui->Comport_Box->currentIndex();
    const TCommandScope command(*this, texts::kCommandPort);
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
    const int item = BaudItem(*session::BaudRateFromValue(MB_Sio->BaudValue()));
    if (item == ui->Br_Box->currentIndex())
        return;
    const QSignalBlocker quiet(ui->Br_Box);
    ui->Br_Box->setCurrentIndex(item);
    // The meter answered at that rate: the meter's box shows it too, so
    // that picking another rate there (and Enter) changes the meter's.
    ui->MBr_Box->setCurrentIndex(item);
    m_mbrIndex = item;
    ui->Memo1->appendPlainText(texts::kPcBaudLog.arg(MB_Sio->BaudValue()));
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

// ---------------------------------------------------------------------------
// Operating modes

TOperatingMode TForm1::OperatingMode() const
{
    return OperatingModeFor(UserSetting);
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
    ui->RTCcal_CheckBox->setEnabled(OperatingMode() == omFactory);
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
    return OperatingMode() == omFactory || !meter::Describe(value).factory;
}

// ---------------------------------------------------------------------------
// Meter commands

void TForm1::Verbindung_ButtonClick()
{
    const TCommandScope command(*this, texts::kCommandRead);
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
    } catch (const ECommError &) {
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
        for (const QString &line : meter::RecordLogLines(meter::DecodeVariableData(read.answer)))
            ui->Memo1->appendPlainText(line);
        // Then its reading as a table, with every telegram it has to send.
        OpenReading(ConfigAddress, read);
    }
    RestoreCursor();
    EnableCommandButton(ui->Verbindung_Button);
}

bool TForm1::RunBusCommand(const QString &name, const std::function<void()> &command, QString *portFailure)
{
    {
        const TCommandScope scope(*this, name);
        if (!scope)
            return false;
        // No busy cursor: the bus windows show their own progress and keep
        // their "Abbrechen" usable.
        try {
            command();
        } catch (const ECommError &error) {
            if (portFailure) {
                // The port goes on being tried at the next exchange; the
                // window that runs on meanwhile says why this one failed.
                ui->Memo1->appendPlainText(PortFailureLog(error));
                *portFailure = porttext::Reason(error.Text(), error.Code(), MB_Sio->ResolvePort(MB_Sio->DeviceName()));
                EnableButtons();
            } else {
                HandleException(this, std::current_exception());
            }
        } catch (...) {
            HandleException(this, std::current_exception());
        }
    }
    ShowPcRate();
    // A close of the form that came in meanwhile, as after its own commands.
    if (m_closePending && !m_commandRunning) {
        m_closePending = false;
        close();
    }
    return true;
}

void TForm1::FindBaudRate()
{
    RunBusCommand(texts::kCommandFindBaud, [this] { FindBaudRateOfMeter(); });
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

void TForm1::OpenReading(uint8_t address, const session::ReadResult &first)
{
    const session::MultiReadResult read = Session->ReadAll(address, session::kReadTelegrams, first);
    auto *view = new TMeterReading(*this, MeterTarget{address, std::nullopt, std::nullopt}, read);
    PlaceNear(view, this);
    view->show();
}

void TForm1::LogLine(const QString &line)
{
    ui->Memo1->appendPlainText(line);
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

QString TForm1::PortName() const
{
    return ui->Comport_Box->currentText();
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
    const TCommandScope command(*this, texts::kCommandWrite);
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

void TForm1::Appres_ButtonClick()
{
    const TCommandScope command(*this, texts::kCommandReset);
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

void TForm1::MBr_BoxChange()
{
    // The item the user picked; a refused pick made during this command's
    // wait must not change what the command applies.
    const int index = ui->MBr_Box->currentIndex();
    const session::BaudRate rate = BaudOfBox(ui->MBr_Box);
    const TCommandScope command(*this, texts::kCommandMeterBaud);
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

void TForm1::Freeze_ButtonClick()
{
    const TCommandScope command(*this, texts::kCommandFreeze);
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
    const TCommandScope command(*this, texts::kCommandRtc);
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

// ---------------------------------------------------------------------------
// Exchange frame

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
