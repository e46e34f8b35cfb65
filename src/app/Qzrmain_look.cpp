// The form's look (fonts, the values' contrast, a larger window growing the
// log), the keys it takes itself, and the wiring of the controls to their
// handlers.

#include "Qzrmain.h"
#include "ui_Qzrmain.h"

#include "bus_access.h"

#include <QCheckBox>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QStyle>

#include <cmath>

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
        if (watched == ui->MBr_Box && !m_bus->Busy()) {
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

void TForm1::PPAdrG_MaskEditClick() { ui->PPAdrG_MaskEdit->selectAll(); }
void TForm1::PAdr_MaskEditClick() { ui->PAdr_MaskEdit->selectAll(); }
void TForm1::ID_MaskEditClick() { ui->ID_MaskEdit->selectAll(); }
void TForm1::Hersteller_MaskEditClick() { ui->Hersteller_MaskEdit->selectAll(); }
void TForm1::FDA_MaskEditClick() { ui->FDA_MaskEdit->selectAll(); }
void TForm1::AZP_MaskEditClick() { ui->AZP_MaskEdit->selectAll(); }
void TForm1::AEB_MaskEditClick() { ui->AEB_MaskEdit->selectAll(); }
void TForm1::AEA_MaskEditClick() { ui->AEA_MaskEdit->selectAll(); }
void TForm1::NST_MaskEditClick() { ui->NST_MaskEdit->selectAll(); }
