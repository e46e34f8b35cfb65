// The main window: design (places, captions, hints, tab order, look), the
// start-up from the configuration file with the opening of the port, the
// operating modes, the exchange log, the PC clock command, Delay and the
// exception handling.

#include "application.h"
#include "port.h"
#include "inifile.h"
#include "manual.h"
#include "options.h"
#include "../link/pty_pair.h"
#include "../unprivileged.h"
#include "window_fixture.h"
#include "write_command.h"
#include "write_values.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QTextBrowser>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <cerrno>
#include <csignal>
#include <memory>
#include <stdexcept>

#include <sys/resource.h>

namespace {

QString Stripped(QString caption)
{
    return caption.remove('&');
}

// The menu bar over the client area: the window is the client area and it.
int MenuBarHeight(QWidget *form)
{
    const auto *window = qobject_cast<QMainWindow *>(form);
    return window && window->menuWidget() ? window->menuWidget()->height() : 0;
}
QSize ClientSize(QWidget *form)
{
    return form->size() - QSize(0, MenuBarHeight(form));
}
// Place of a control in the window's client area.
QRect ClientRect(QWidget *form, QWidget *w)
{
    return QRect(w->mapTo(form, QPoint(0, 0)) - QPoint(0, MenuBarHeight(form)), w->size());
}

// An object whose handler of QEvent::User throws.
class ThrowingObject : public QObject {
public:
    explicit ThrowingObject(std::function<void()> thrower = [] { throw std::runtime_error("boom"); })
        : m_thrower(std::move(thrower))
    {
    }
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            m_thrower();
        return QObject::event(e);
    }

private:
    std::function<void()> m_thrower;
};

} // namespace

// XDG_CONFIG_HOME (unset when empty) and HOME for the life of a test.
class EnvironmentScope {
public:
    EnvironmentScope(const QString &xdgConfigHome, const QString &home)
        : m_xdg(qgetenv("XDG_CONFIG_HOME")), m_hadXdg(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")),
          m_home(qgetenv("HOME"))
    {
        if (xdgConfigHome.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", xdgConfigHome.toLocal8Bit());
        qputenv("HOME", home.toLocal8Bit());
    }
    ~EnvironmentScope()
    {
        if (m_hadXdg)
            qputenv("XDG_CONFIG_HOME", m_xdg);
        else
            qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", m_home);
    }
    EnvironmentScope(const EnvironmentScope &) = delete;
    EnvironmentScope &operator=(const EnvironmentScope &) = delete;

private:
    QByteArray m_xdg;
    bool m_hadXdg;
    QByteArray m_home;
};

class TestWindow : public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Device modes apply as they do for the program's users, root or not.
        QVERIFY(DropFileCapabilities());
        SetUpFixture();
    }
    void cleanupTestCase() { TearDownFixture(); }
    void init() { ResetFixture(); }

    // --- Design -----------------------------------------------------------

    void windowFrame()
    {
        TForm1 *form = Form();
        ShowForm();
        QCOMPARE(form->windowTitle(), QString("QZR Energiezähler M-Bus Parametrierung  V1.1"));
        QCOMPARE(ClientSize(form), QSize(576, 453));
        QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form->windowFlags() & Qt::WindowMinimizeButtonHint);
        // Centred on the desktop when first shown.
        const QPoint centre = form->screen()->availableGeometry().center();
        QVERIFY((form->frameGeometry().center() - centre).manhattanLength() < 40);
        // FormShow: the focus on "&Lesen".
        QTRY_COMPARE(QApplication::focusWidget(), Control("Verbindung_Button"));
        QVERIFY(m_messages.isEmpty());
    }

    void placesInTheClientArea_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("place");
        QTest::newRow("Comport_Box") << "Comport_Box" << "ClientArea" << QRect(80, 16, 57, 21);
        QTest::newRow("Label19 in its box") << "Label19" << "GroupBox3" << QRect(16, 24, 49, 13);
        QTest::newRow("PPAdrG_MaskEdit over the box") << "PPAdrG_MaskEdit" << "ClientArea" << QRect(112, 80, 25, 21);
        QTest::newRow("LB_MaskEdit in its box") << "LB_MaskEdit" << "GroupBox1" << QRect(256, 112, 65, 21);
        QTest::newRow("ST_MaskEdit in its box") << "ST_MaskEdit" << "GroupBox2" << QRect(448, 16, 81, 21);
        QTest::newRow("NST_MaskEdit over the box") << "NST_MaskEdit" << "ClientArea" << QRect(448, 112, 81, 21);
        QTest::newRow("Bevel1") << "Bevel1" << "ClientArea" << QRect(368, 152, 201, 113);
        QTest::newRow("Bg_RadioGroup") << "Bg_RadioGroup" << "ClientArea" << QRect(152, 296, 209, 41);
        QTest::newRow("PCDT_Button") << "PCDT_Button" << "ClientArea" << QRect(456, 344, 105, 17);
        QTest::newRow("Memo1") << "Memo1" << "ClientArea" << QRect(8, 364, 457, 70);
        QTest::newRow("BitBtn1") << "BitBtn1" << "ClientArea" << QRect(488, 400, 75, 28);
        QTest::newRow("StatusBar1") << "StatusBar1" << "Form1" << QRect(0, 434, 576, 19);
    }
    void placesInTheClientArea()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, place);
        if (!m_form)
            Form();
        QWidget *w = Control(qPrintable(name));
        QVERIFY(w);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(ClientRect(m_form.get(), w), place);
    }

    // Every write value names its field of the form: the write reads the
    // fields and puts the focus on a refused one by these names.
    void everyWriteValueHasItsField()
    {
        if (!m_form)
            Form();
        for (const meter::WriteValueInfo &info : meter::WriteValueTable()) {
            const QWidget *w = Control(qPrintable(info.control));
            QVERIFY2(w, qPrintable(info.control));
            QCOMPARE(QString(w->metaObject()->className()),
                     info.kind == meter::WriteValueKind::Choice ? QString("TRadioGroup") : QString("TMaskEdit"));
        }
    }

    // A larger window gives its room to the log (its buttons stay at its
    // right), every other control keeps its place; the window does not get
    // smaller than designed, so nothing is cut off.
    void theLogGrowsWithTheWindow()
    {
        TForm1 *form = Form();
        ShowForm();
        form->resize(700, 520 + MenuBarHeight(form));
        QTRY_COMPARE(ClientRect(form, Control("StatusBar1")), QRect(0, 501, 700, 19));
        QCOMPARE(ClientRect(form, Control("Memo1")), QRect(8, 364, 457 + 124, 70 + 67));
        QCOMPARE(ClientRect(form, Control("BitBtn1")), QRect(488 + 124, 400, 75, 28));
        QCOMPARE(ClientRect(form, Control("ClearMemo1_Button")), QRect(488 + 124, 376, 75, 17));
        form->resize(400, 300);
        QTRY_COMPARE(ClientRect(form, Control("Memo1")), QRect(8, 364, 457, 70));
        QVERIFY(form->width() >= 576);
        QCOMPARE(ClientRect(form, Control("BitBtn1")), QRect(488, 400, 75, 28));
    }

    void captionsHintsAndAccelerators_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hint");
        QTest::newRow("Label24") << "Label24" << "&M-Bus Adresse:" << "";
        QTest::newRow("Comport_Box") << "Comport_Box" << "" << "Serielle Schnittstelle des PC";
        QTest::newRow("Hersteller_MaskEdit") << "Hersteller_MaskEdit" << "" << "Herstellerkürzel (3 Buchstaben)";
        QTest::newRow("Status_Edit") << "Status_Edit" << "" << "Ardenta M-Bus Status";
        QTest::newRow("AZena_CheckBox") << "AZena_CheckBox" << "Akt. Zähler&werte ändern/schreiben"
                                        << "Energien und Zeitpunkt zum Ändern freigeben";
        QTest::newRow("Freeze_Button") << "Freeze_Button" << "Free&ze"
                                       << "Energiewerte aller Zähler in die Stichtagswerte transferieren";
        QTest::newRow("ClearMemo1_Button") << "ClearMemo1_Button" << "Log l&öschen"
                                           << "Löscht den Inhalt des Log-Fensters";
        QTest::newRow("BitBtn1") << "BitBtn1" << "&Ende" << "Programm beenden";
        QTest::newRow("Ns_RadioGroup") << "Ns_RadioGroup" << "Nennstr&om" << "Merkmal";
        QTest::newRow("Es_RadioGroup") << "Es_RadioGroup" << "Ein&gangsspannung" << "Merkmal";
        QTest::newRow("Bg_RadioGroup") << "Bg_RadioGroup" << "Gerätet&yp" << "Merkmal";
    }
    void captionsHintsAndAccelerators()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, hint);
        if (!m_form)
            Form();
        QWidget *w = Control(qPrintable(name));
        QVERIFY(w);
        QCOMPARE(w->toolTip(), hint);
        // The ratings' status tips say which rating, behind the hint.
        if (qobject_cast<TRadioGroup *>(w))
            QVERIFY2(w->statusTip().startsWith(hint + ": ") && w->statusTip().contains(QString(caption).remove(u'&')),
                     qPrintable(w->statusTip()));
        else
            QCOMPARE(w->statusTip(), hint);
        if (auto *label = qobject_cast<QLabel *>(w))
            QCOMPARE(label->text(), caption);
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            QCOMPARE(button->text(), caption);
        if (auto *box = qobject_cast<QGroupBox *>(w))
            QCOMPARE(box->title(), caption);
    }

    void labelAcceleratorsMoveTheFocus()
    {
        Form();
        ShowForm();
        QTest::keyClick(m_form.get(), Qt::Key_N, Qt::AltModifier);  // "&Nächster:"
        QTRY_COMPARE(QApplication::focusWidget(), Control("NST_MaskEdit"));
        QTest::keyClick(m_form.get(), Qt::Key_X, Qt::AltModifier);  // "Baudrate fi&xieren"
        QTRY_COMPARE(QApplication::focusWidget(), Control("MBr_Box"));
    }

    void itemsAndMasks()
    {
        Form();
        const QStringList baud{"  300", " 2400", " 9600"};
        for (const char *name : {"Br_Box", "MBr_Box"}) {
            auto *box = Control<QComboBox>(name);
            QStringList items;
            for (int i = 0; i < box->count(); ++i)
                items << box->itemText(i);
            QCOMPARE(items, baud);
            QVERIFY(!box->isEditable());
        }
        QCOMPARE(Control<QComboBox>("Comport_Box")->count(), 4);
        QCOMPARE(Control<TRadioGroup>("Bg_RadioGroup")->Items(), QStringList({"K2250", "K2270"}));
        QCOMPARE(Control<TMaskEdit>("AEB_MaskEdit")->EditMask(), QString("!999999.999;1; "));
        QCOMPARE(Control<TMaskEdit>("ST_MaskEdit")->Text(), QString("  .  .  _  :  "));
        QVERIFY(Control<TMaskEdit>("LA_MaskEdit")->isReadOnly());
        auto *memo = Control<QPlainTextEdit>("Memo1");
        QVERIFY(memo->isReadOnly());
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    }

    void fonts()
    {
        Form();
        const QFont form = Control("Label19")->font();
        QCOMPARE(form.pixelSize(), 11);
        const QFont log = Control("Memo1")->font();
        QCOMPARE(log.pixelSize(), 9);
        QVERIFY(log.bold());
        // The program carries both faces, so they never depend on the system.
        QCOMPARE(QFontInfo(form).family(), QString("Liberation Sans"));
        QCOMPARE(QFontInfo(log).family(), QString("Liberation Mono"));
    }

    // Every caption fits its control in the window's fonts.
    void noCaptionIsClipped()
    {
        TForm1 *form = Form("[Data]\nUser=\n");
        ShowForm();
        for (QLabel *label : form->findChildren<QLabel *>()) {
            if (label->text().isEmpty() || !label->isVisible())
                continue;
            QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->objectName()));
            QVERIFY2(label->sizeHint().height() <= label->height(), qPrintable(label->objectName()));
        }
        for (QAbstractButton *button : form->findChildren<QAbstractButton *>()) {
            if (button->text().isEmpty() || !button->isVisible())
                continue;
            const int text = QFontMetrics(button->font()).horizontalAdvance(Stripped(button->text()));
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            int room = button->width() - 4;  // a push button's frame
            if (qobject_cast<QCheckBox *>(button))
                room = button->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, button).width();
            else if (qobject_cast<QRadioButton *>(button))
                room = button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button).width();
            else if (!button->icon().isNull())
                room -= button->iconSize().width() + 4;
            QVERIFY2(text <= room, qPrintable(button->objectName()));
        }
        for (QGroupBox *box : form->findChildren<QGroupBox *>()) {
            QStyleOptionGroupBox option;
            option.initFrom(box);
            option.text = box->title();
            option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            option.textAlignment = box->alignment();
            const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                             QStyle::SC_GroupBoxLabel, box);
            const int needed = QFontMetrics(box->font()).horizontalAdvance(Stripped(box->title()));
            QVERIFY2(label.width() >= needed && label.right() < box->width(), qPrintable(box->objectName()));
        }
    }

    // The widest values fit into the masked edits and combo boxes.
    void noValueIsClipped()
    {
        TForm1 *form = Form();
        ShowForm();
        const QHash<QString, QString> widest{
            {"!999;1; ", "888"}, {"!99999999;1; ", "88888888"}, {">lll;1; ", "WWW"},
            {"!999999.999;1; ", "888888.888"}, {"!00/00/00_00:00;1; ", "88.88.88_88:88"},
            {"!00/00/00;1; ", "88.88.88"}};
        for (TMaskEdit *edit : form->findChildren<TMaskEdit *>()) {
            edit->SetText(widest.value(edit->EditMask()));
            QStyleOptionFrame option;
            option.initFrom(edit);
            option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
            const QMargins margins = edit->textMargins();
            const int room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width()
                             - 2 * 2  // the line edit's own margin on each side
                             - margins.left() - margins.right();
            const int text = QFontMetrics(edit->font()).horizontalAdvance(edit->text());
            QVERIFY2(text <= room, qPrintable(edit->objectName() + ": " + QString::number(text) + " > "
                                              + QString::number(room)));
        }
        for (QComboBox *box : form->findChildren<QComboBox *>()) {
            QStyleOptionComboBox option;
            option.initFrom(box);
            option.editable = false;
            const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                             QStyle::SC_ComboBoxEditField, box);
            for (int i = 0; i < box->count(); ++i)
                QVERIFY2(QFontMetrics(box->font()).horizontalAdvance(box->itemText(i)) <= field.width(),
                         qPrintable(box->objectName()));
        }
    }

    // The design's tab order; a radio group is one stop.
    void tabOrder_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("stops");
        const QStringList common{"Comport_Box", "Br_Box", "PPAdrG_MaskEdit", "PAdr_MaskEdit", "ID_MaskEdit"};
        const QStringList tail{"MBr_Box", "Verbindung_Button", "Write_Button", "Appres_Button", "Freeze_Button",
                               "PCDT_Button", "ClearMemo1_Button", "Memo1", "BitBtn1"};
        QTest::newRow("normal mode") << QByteArray()
                                     << common + QStringList{"NST_MaskEdit", "AZena_CheckBox"} + tail;
#ifdef QZR_FACTORY_CODE_IS_DEFAULT
        QTest::newRow("factory mode")
            << QByteArray("[Data]\nUser=wolkenband\n")
            << common + QStringList{"Hersteller_MaskEdit", "NST_MaskEdit", "Ns_RadioGroup", "Es_RadioGroup",
                                    "Bg_RadioGroup", "AZena_CheckBox", "FDAena_CheckBox", "RTCcal_CheckBox"}
                   + tail;
#endif
    }
    void tabOrder()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, stops);
        Form(ini);
        ShowForm();
        Control("Comport_Box")->setFocus(Qt::TabFocusReason);
        QStringList visited;
        for (int i = 0; i < stops.size(); ++i) {
            QWidget *focus = QApplication::focusWidget();
            QVERIFY(focus);
            // A radio button stands for its group.
            if (auto *group = qobject_cast<TRadioGroup *>(focus->parentWidget()))
                visited << group->objectName();
            else
                visited << focus->objectName();
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        QCOMPARE(visited, stops);
        QCOMPARE(QApplication::focusWidget(), Control("Comport_Box"));  // round again
    }

    // The status bar shows the hint of the enabled control under the mouse
    // and nothing elsewhere, nor over a disabled control.
    void hintsInTheStatusBar()
    {
        TForm1 *form = Form();
        ShowForm();
        auto *status = Control<QStatusBar>("StatusBar1");
        QTest::mouseMove(Control("Comport_Box"));
        QTRY_COMPARE(status->currentMessage(), QString("Serielle Schnittstelle des PC"));
        QTest::mouseMove(Control("Label5"));
        QTRY_COMPARE(status->currentMessage(), QString());
        QTest::mouseMove(Control("Write_Button"));
        QTRY_COMPARE(status->currentMessage(), QString("Schreiben der Zählerdaten"));
        QTest::mouseMove(Control("Status_Edit"));  // disabled, has a hint
        QTRY_COMPARE(status->currentMessage(), QString());
        QTest::mouseMove(Control("Memo1"));
        QTRY_COMPARE(status->currentMessage(), QString("Kommunikations-Log-Fenster"));
        QTest::mouseMove(form, QPoint(570, 5));    // bare window
        QTRY_COMPARE(status->currentMessage(), QString());
    }

    void tooltipsOnlyForEnabledControls()
    {
        Form();
        ShowForm();
        QWidget *disabled = Control("Status_Edit");
        QHelpEvent onDisabled(QEvent::ToolTip, QPoint(2, 2), disabled->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(disabled, &onDisabled);
        QVERIFY(!QToolTip::isVisible());
        QWidget *enabled = Control("PCDT_Button");
        QHelpEvent onEnabled(QEvent::ToolTip, QPoint(2, 2), enabled->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(enabled, &onEnabled);
        QTRY_COMPARE(QToolTip::text(), QString("PC-Uhrzeit in Zeitpunkt/Fert.-Datum übernehmen"));
        QToolTip::hideText();
    }

    // The menu bar: F1 opens the manual with both man pages, the About box
    // names version, commit and licence, Ctrl+B opens the bus overview.
    void menuBarAndHelp()
    {
        TForm1 *form = Form();
        ShowForm();
        const QStringList menus = [&] {
            QStringList titles;
            for (QAction *action : form->menuBar()->actions())
                titles << action->text();
            return titles;
        }();
        QCOMPARE(menus, (QStringList{"Date&i", "Bus", "Hilfe"}));
        QTest::keyClick(form, Qt::Key_F1);
        auto *manual = form->findChild<QTextBrowser *>("ManualText");
        QVERIFY(manual);
        QTRY_VERIFY(manual->window()->isVisible());
        const QString text = manual->toPlainText();
        QVERIFY2(text.contains("qzrmbus-cli - M-Bus-Master") && text.contains("qzrmbus - QZR-Energiezähler"),
                 qPrintable(text.left(300)));
        QVERIFY(!text.contains(".TP") && !text.contains("\\f"));
        manual->window()->close();
        form->findChild<QAction *>("AboutAction")->trigger();
        auto *about = form->findChild<QLabel *>("AboutText");
        QVERIFY(about);
        QVERIFY(about->text().contains("GPL-3.0-or-later"));
        QVERIFY(about->text().contains("Commit: "));
        // It fits the smallest screen a technician's laptop has.
        QTRY_VERIFY(about->window()->isVisible());
        QVERIFY2(about->window()->frameGeometry().width() <= 1024 && about->window()->frameGeometry().height() <= 768,
                 qPrintable(QString("%1 x %2").arg(about->window()->width()).arg(about->window()->height())));
        about->window()->close();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        QTest::keyClick(form, Qt::Key_B, Qt::ControlModifier);
        QWidget *overview = form->findChild<QWidget *>("BusOverview");
        QVERIFY(overview);
        QTRY_VERIFY(overview->isVisible());
        overview->close();
    }

    // The man macros the pages use, as HTML.
    void manPageHtml_data()
    {
        QTest::addColumn<QString>("roff");
        QTest::addColumn<QString>("html");
        QTest::newRow("heading and fonts") << ".SH NAME\nqzrmbus \\- \\fBfett\\fR und \\fIschräg\\fP"
                                           << "<h2>NAME</h2>\n<p>qzrmbus - <b>fett</b> und <i>schräg</i></p>\n";
        QTest::newRow("alternating fonts, quoted words")
            << ".BR \\-\\-help \" | \" \\-\\-version" << "<p><b>--help</b> | <b>--version</b></p>\n";
        QTest::newRow("tagged paragraph")
            << ".TP\n.B \\-a\nAdresse \\(en 0 bis 250\n.PP\nText"
            << "<dl>\n<dt><b>-a</b></dt>\n<dd>Adresse – 0 bis 250</dd>\n</dl>\n<p>Text</p>\n";
        QTest::newRow("example block") << ".nf\na \\-b\nc < d\n.fi" << "<pre>a -b\nc &lt; d\n</pre>\n";
    }
    void manPageHtml()
    {
        QFETCH(QString, roff);
        QFETCH(QString, html);
        QCOMPARE(ManPageHtml(roff), html);
    }

    // The window after a read of the simulated meter; QZR_SCREENSHOT names
    // the file to save it to (docs/window.png).
    void screenshot()
    {
        TForm1 *form = Form();
        ShowForm();
        Click("Verbindung_Button");
        QCOMPARE(Control<QProgressBar>("ProgressBar1")->value(), 100);
        QVERIFY(m_messages.isEmpty());
        QTRY_COMPARE(QApplication::focusWidget(), Control("Verbindung_Button"));
        const QPixmap shot = form->grab();
        QCOMPARE(shot.size() / shot.devicePixelRatio() - QSize(0, MenuBarHeight(form)), QSize(576, 453));
        const QString target = qEnvironmentVariable("QZR_SCREENSHOT");
        if (!target.isEmpty())
            QVERIFY(shot.save(target));
    }

    // Radio group: selection by index without signals, the user's click and
    // the arrow keys, no selection at all.
    void radioGroup()
    {
        TRadioGroup group;
        group.setTitle("Nennstrom");
        group.SetColumns(3);
        group.SetItems({"A1", "A2", "A3"});
        group.resize(209, 41);
        group.show();
        group.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&group));
        QCOMPARE(group.ItemIndex(), -1);
        const QList<QRadioButton *> buttons = group.Buttons();
        QCOMPARE(buttons.size(), 3);
        QVERIFY(buttons[0]->x() < buttons[1]->x() && buttons[1]->x() < buttons[2]->x());  // three columns
        group.SetItemIndex(2);
        QCOMPARE(group.ItemIndex(), 2);
        group.SetItemIndex(-1);
        QCOMPARE(group.ItemIndex(), -1);
        for (QRadioButton *button : buttons)
            QVERIFY(!button->isChecked());
        QTest::mouseClick(buttons[1], Qt::LeftButton);
        QCOMPARE(group.ItemIndex(), 1);
        group.setFocus(Qt::TabFocusReason);  // enters at the selected item
        QTRY_COMPARE(QApplication::focusWidget(), buttons[1]);
        QTest::keyClick(buttons[1], Qt::Key_Right);
        QCOMPARE(group.ItemIndex(), 2);
    }

    // --- Start-up and close -------------------------------------------------

    // The port from "Port", opened at 2400 baud with the address 254.
    void startUp_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("com");
        QTest::newRow("no key") << QByteArray("[Data]\r\nUser=x\r\n") << 2;
        QTest::newRow("COM3") << QByteArray("[Data]\r\nPort=COM3\r\n") << 3;
        QTest::newRow("section and key in other case") << QByteArray("[DATA]\nport=COM4\n") << 4;
        QTest::newRow("value in lower case") << QByteArray("[Data]\nPort=com3\n") << 1;
        QTest::newRow("COM7") << QByteArray("[Data]\nPort=COM7\n") << 1;
    }
    void startUp()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, com);
        QSignalSpy connected(&Meter(com), &sim::MeterSimulator::masterConnected);
        TForm1 *form = Form(ini);
        const QString port = QStringLiteral("COM%1").arg(com);
        QCOMPARE(form->IniFileName, IniPath());
        QCOMPARE(Control<QComboBox>("Comport_Box")->currentText(), port);
        QCOMPARE(form->MB_Sio->DeviceName(), port);
        QVERIFY(form->MB_Sio->Enabled());
        QCOMPARE(form->MB_Sio->BaudValue(), uint16_t(2400));
        QTRY_VERIFY(!connected.isEmpty());  // the meter behind that port sees the master
        QCOMPARE(form->ConfigAddress, uint8_t(254));
        QCOMPARE(Edit("PPAdrG_MaskEdit")->Text(), QString("254"));
        QCOMPARE(Control<QComboBox>("Br_Box")->currentText(), QString(" 2400"));
        QCOMPARE(Control<QComboBox>("MBr_Box")->currentText(), QString(" 2400"));
        for (const char *name : {"Ns_RadioGroup", "Es_RadioGroup", "Bg_RadioGroup"})
            QCOMPARE(Control<TRadioGroup>(name)->ItemIndex(), 0);
        QVERIFY(m_messages.isEmpty());
        // The chosen port goes back into the file at close.
        QVERIFY(m_form->close());
        QVERIFY(!form->MB_Sio);
        QCOMPARE(IniFile(IniPath()).ReadString("Data", "Port", QString()), port);
    }

    // Without a file COM2 is taken, at its default device; whether this
    // machine has that device decides only whether it opens.
    void startUpWithoutFile()
    {
        TForm1 *form = FormWithoutFile();
        QCOMPARE(Control<QComboBox>("Comport_Box")->currentText(), QString("COM2"));
        QCOMPARE(form->MB_Sio->DeviceName(), QString("COM2"));
        QCOMPARE(form->MB_Sio->ResolvePort("COM2"), MbusPort::DefaultPortResolver("COM2"));
        if (form->MB_Sio->Enabled()) {
            QVERIFY(m_messages.isEmpty());
        } else {
            QCOMPARE(m_messages.size(), 1);
            QVERIFY(m_messages[0].text.startsWith("Schnittstellenfehler: COM2 = "));
        }
        QVERIFY(m_form->close());
        QCOMPARE(ReadIni(), QByteArray("[Data]\nPort=COM2\n"));
    }

    // A port that cannot be opened: the message comes before the window,
    // which opens with the port closed and no characteristics chosen; the
    // next exchange tries again, and picking another port opens that one.
    void startUpWithAPortThatCannotBeOpened()
    {
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost));
        const QByteArray refused = "tcp://127.0.0.1:" + QByteArray::number(gone.serverPort());
        gone.close();
        TForm1 *form = FormWithFile("[Ports]\r\nCOM1=" + refused + "\r\nCOM2=" + refused + "\r\nCOM3="
                                    + LoopbackPort(Meter(3)).toUtf8() + "\r\nCOM4=" + refused + "\r\n");
        // The box names the device and the reason in words; the log adds
        // the failure's own text and code.
        const QString openError = "Schnittstellenfehler: COM2 = " + refused + ": Verbindung abgelehnt";
        const QString failed = "COM2 = " + refused + ": Verbindung abgelehnt – COM Port kann nicht geöffnet werden "
                               "(Fehler: " + QString::number(ECONNREFUSED) + ")";
        QCOMPARE(m_startLog, QStringList{failed});
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, openError);
        QCOMPARE(m_messages[0].caption, ApplicationTitle());
        QVERIFY(!form->MB_Sio->Enabled());
        QCOMPARE(Control<QComboBox>("Comport_Box")->currentText(), QString("COM2"));
        QCOMPARE(Control<QComboBox>("Br_Box")->currentText(), QString(" 2400"));
        for (const char *name : {"Ns_RadioGroup", "Es_RadioGroup", "Bg_RadioGroup"})
            QCOMPARE(Control<TRadioGroup>(name)->ItemIndex(), -1);
        ShowForm();

        Click("Verbindung_Button");
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages[1].text, openError);
        QVERIFY(Control("Verbindung_Button")->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(LogLines(), QStringList{failed});  // nothing was sent

        PickItem("Comport_Box", 2);
        QCOMPARE(LogLines(), QStringList({failed, OpenedLine(3)}));
        QVERIFY(form->MB_Sio->Enabled());
        QCOMPARE(form->MB_Sio->DeviceName(), QString("COM3"));
        Click("Verbindung_Button");
        QCOMPARE(Control<QProgressBar>("ProgressBar1")->value(), 100);
        QCOMPARE(m_messages.size(), 2);
    }

    // A port that cannot be opened: the box names the device the port
    // stands for and the reason in words; the log adds the code.
    void portFailureNamesDeviceAndReason_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::newRow("nobody listens") << "tcp" << ECONNREFUSED << "Verbindung abgelehnt";
        QTest::newRow("no such device") << "missing" << ENOENT << "Gerät nicht vorhanden";
        QTest::newRow("no permission") << "permission" << EACCES
                                       << "Zugriff verweigert – Benutzer in der Gruppe dialout?";
    }
    void portFailureNamesDeviceAndReason()
    {
        QFETCH(QString, obstacle);
        QFETCH(int, code);
        QFETCH(QString, reason);
        PtyPair pty;
        QString device = "/dev/qzr-no-such-tty";
        if (obstacle == "tcp") {
            QTcpServer gone;
            QVERIFY(gone.listen(QHostAddress::LocalHost));
            device = "tcp://127.0.0.1:" + QString::number(gone.serverPort());
        } else if (obstacle == "permission") {
            QVERIFY(pty.IsValid());
            device = pty.slave;
            QVERIFY(QFile::setPermissions(device, QFileDevice::Permissions()));
        }
        TForm1 *form = FormWithFile("[Ports]\r\nCOM2=" + device.toUtf8() + "\r\nCOM3="
                                    + LoopbackPort(Meter(3)).toUtf8() + "\r\n");
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, "Schnittstellenfehler: COM2 = " + device + ": " + reason);
        const QString failed = "COM2 = " + device + ": " + reason
            + QString(" – COM Port kann nicht geöffnet werden (Fehler: %1)").arg(code);
        QCOMPARE(m_startLog, QStringList{failed});
        // Each try says it again, with its message.
        Click("Appres_Button");
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(LogLines(), QStringList{failed});
        // Another port that opens is named with its device.
        PickItem("Comport_Box", 2);
        QVERIFY(form->MB_Sio->Enabled());
        QCOMPARE(LogLines(), QStringList({failed, OpenedLine(3)}));
    }

    // The configuration file the command line chooses: --ini names one, the
    // menu entry's --xdg-config takes the user's configuration folder, and
    // without either the working directory's rule holds.
    void configFileLocation_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("xdgConfigHome");  // empty: unset
        QTest::addColumn<QString>("expected");       // "ROOT" stands for a temporary folder
        QTest::newRow("no option: working directory") << QStringList{} << "ROOT/xdg" << "WORK";
        QTest::newRow("--ini, relative to the working directory")
            << QStringList{"--ini", "bank/a.ini"} << "" << "WORK/bank/a.ini";
        QTest::newRow("--ini=, absolute") << QStringList{"--ini=ROOT/b.ini"} << "" << "ROOT/b.ini";
        QTest::newRow("--xdg-config") << QStringList{"--xdg-config"} << "ROOT/xdg" << "ROOT/xdg/qzrmbus/qzrmbus.ini";
        QTest::newRow("--xdg-config without XDG_CONFIG_HOME")
            << QStringList{"--xdg-config"} << "" << "ROOT/home/.config/qzrmbus/qzrmbus.ini";
        QTest::newRow("--ini wins over --xdg-config")
            << QStringList{"--xdg-config", "--ini", "ROOT/c.ini"} << "ROOT/xdg" << "ROOT/c.ini";
    }
    void configFileLocation()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, xdgConfigHome);
        QFETCH(QString, expected);
        QTemporaryDir root;
        args.replaceInStrings("ROOT", root.path());
        expected.replace("ROOT", root.path()).replace("WORK", QDir::currentPath());
        if (expected == QDir::currentPath())
            expected = IniPath();
        const EnvironmentScope environment(xdgConfigHome.replace("ROOT", root.path()), root.filePath("home"));
        QFile::remove(IniPath());
        QVERIFY(QDir().mkpath(QFileInfo(expected).path()));
        const QByteArray before = "[Data]\r\nPort=COM3\r\n" + PortsSection();
        {
            QFile file(expected);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(before);
        }

        TForm1 *form = Started(std::make_unique<TForm1>(
            nullptr, IniLocationFor(ParseWindowOptions(args), QDir::currentPath(),
                                    qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath())));
        QCOMPARE(form->IniFileName, expected);
        QCOMPARE(Control<QComboBox>("Comport_Box")->currentText(), QString("COM3"));
        PickItem("Comport_Box", 3);
        QVERIFY(m_form->close());
        QFile file(expected);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray(before).replace("Port=COM3", "Port=COM4"));
        if (expected != IniPath())
            QVERIFY(!QFile::exists(IniPath()));
        QVERIFY(m_messages.isEmpty());
        QFile::remove(expected);
    }

    // Started from the menu for the first time: no file, no folder. The
    // window starts with the defaults, and its first close makes the folder,
    // for the user only, and the file.
    void xdgConfigFolderMadeOnFirstClose()
    {
        QTemporaryDir root;
        const EnvironmentScope environment(root.filePath("config"), root.filePath("home"));
        const config::IniLocation location = IniLocationFor(ParseWindowOptions({"--xdg-config"}), QDir::currentPath(),
                                                            qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
        Started(std::make_unique<TForm1>(nullptr, location));
        QCOMPARE(Control<QComboBox>("Comport_Box")->currentText(), QString("COM2"));
        QVERIFY(!QFileInfo::exists(root.filePath("config")));
        QVERIFY(m_form->close());
        QFile file(root.filePath("config/qzrmbus/qzrmbus.ini"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[Data]\nPort=COM2\n"));
        const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        for (const char *folder : {"config", "config/qzrmbus"})
            QCOMPARE(QFile::permissions(root.filePath(folder)) & (owner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                                  | QFileDevice::ReadOther | QFileDevice::ExeOther),
                     owner);
        QVERIFY(!QFileInfo::exists(root.filePath("home")));
    }

    void closeWritesThePortAndKeepsTheRest()
    {
        const QByteArray before = "; Werkstatt\r\n[Data]\r\nUser=wolke\r\nPort=COM7\r\n" + PortsSection();
        TForm1 *form = FormWithFile(before);
        QCOMPARE(Control<QComboBox>("Comport_Box")->currentText(), QString("COM1"));
        PickItem("Comport_Box", 3);
        QCOMPARE(form->MB_Sio->DeviceName(), QString("COM4"));
        QSignalSpy released(&Meter(4), &sim::MeterSimulator::masterDisconnected);
        QVERIFY(m_form->close());
        QVERIFY(released.wait());  // releasing the link controller closed the port
        QByteArray after = before;
        after.replace("Port=COM7", "Port=COM4");
        QCOMPARE(ReadIni(), after);
        QVERIFY(m_messages.isEmpty());
    }

    // A file that cannot be written at close: a message names it, the window
    // closes all the same, and the file keeps every byte it had. The process
    // file-size limit makes the write fail, also for root.
    void closeWithAnUnwritableFile()
    {
        const QByteArray before = "[Data]\r\nPort=COM3\r\n; " + QByteArray(4000, 'x') + "\r\n" + PortsSection();
        TForm1 *form = FormWithFile(before);
        PickItem("Comport_Box", 0);
        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 1024;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        const bool closed = m_form->close();
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(closed);
        QVERIFY(!form->isVisible());
        QVERIFY(!form->MB_Sio);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, "Konfigurationsdatei konnte nicht geschrieben werden:\n"
                                         + QDir::toNativeSeparators(IniPath()));
        QCOMPARE(m_messages[0].caption, ApplicationTitle());
        QCOMPARE(ReadIni(), before);
        QCOMPARE(QDir::current().entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(IniPath()).fileName()});  // no temporary file left
    }

    // The serial component opens what the file maps a port name to.
    void portMapFromTheFile()
    {
        TForm1 *form = Form();
        for (int com = 1; com <= 4; ++com)
            QCOMPARE(form->MB_Sio->ResolvePort(QStringLiteral("COM%1").arg(com)), LoopbackPort(Meter(com)));
        // The map belongs to the window's port, not to the process.
        QCOMPARE(MbusPort().ResolvePort("COM2"), MbusPort::DefaultPortResolver("COM2"));
    }

    // The write-access value: the build's, unless the file names another.
    // A malformed one is said in the log at start (it then refuses factory
    // writes, see the command tests).
    void writeAccessFromTheFile_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("usable");
        const QByteArray build = meter::DefaultWriteAccess();
        QTest::newRow("no key") << QByteArray() << build << true;
        QTest::newRow("eight digits") << QByteArray("WriteAccess=A1B2C3D4\r\n") << Hex("A1B2C3D4") << true;
        QTest::newRow("lower case with blanks") << QByteArray("writeaccess = a1 b2 c3 d4\r\n") << Hex("A1B2C3D4")
                                                << true;
        QTest::newRow("too short") << QByteArray("WriteAccess=A1B2C3\r\n") << build << false;
        QTest::newRow("not hex") << QByteArray("WriteAccess=A1B2C3DX\r\n") << build << false;
    }
    void writeAccessFromTheFile()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, value);
        QFETCH(bool, usable);
        const QByteArray ini = "[Data]\r\n" + line;
        TForm1 *form = Form(ini);
        QCOMPARE(form->Config.writeAccess.value, value);
        QCOMPARE(form->Config.writeAccess.Usable(), usable);
        const QString said = "Ungültiger Schreibzugriffswert in " + QDir::toNativeSeparators(IniPath())
            + ", [Data] WriteAccess: " + QString::fromLatin1(line.mid(12).trimmed()) + " (8 Hex-Ziffern)";
        QCOMPARE(m_startLog, usable ? QStringList{OpenedLine(2)} : QStringList({said, OpenedLine(2)}));
        QVERIFY(m_messages.isEmpty());
        QVERIFY(m_form->close());
        // The program never writes the key.
        QCOMPARE(IniFile::Lookup(ReadIni(), "Data", "WriteAccess"), IniFile::Lookup(ini, "Data", "WriteAccess"));
    }

    // --- Operating modes ----------------------------------------------------

    void modeFieldStates_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("factory");
        QTest::newRow("no user") << QByteArray() << false;
        QTest::newRow("other user") << QByteArray("[Data]\nUser=Service\n") << false;
#ifdef QZR_FACTORY_CODE_IS_DEFAULT
        QTest::newRow("factory code, mixed case") << QByteArray("[Data]\nUser=WolkenBand\n") << true;
        QTest::newRow("factory code and one more") << QByteArray("[Data]\nUser=WOLKENBANDS\n") << false;
#endif
    }
    void modeFieldStates()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, factory);
        TForm1 *form = Form(ini);
        QCOMPARE(form->OperatingMode() == OperatingMode::Factory, factory);
        for (const char *name : {"Hersteller_MaskEdit", "Ns_RadioGroup", "Es_RadioGroup", "Bg_RadioGroup",
                                 "FDAena_CheckBox", "RTCcal_CheckBox"})
            QVERIFY2(Control(name)->isEnabled() == factory, name);
        for (const char *name : {"FDA_MaskEdit", "AZP_MaskEdit", "AEB_MaskEdit", "AEA_MaskEdit",
                                 "LB_MaskEdit", "ST_MaskEdit", "Generation_Edit", "PErr_CheckBox"})
            QVERIFY2(!Control(name)->isEnabled(), name);
        for (const char *name : {"PPAdrG_MaskEdit", "PAdr_MaskEdit", "ID_MaskEdit", "NST_MaskEdit",
                                 "AZena_CheckBox", "Comport_Box", "MBr_Box", "Write_Button", "BitBtn1"})
            QVERIFY2(Control(name)->isEnabled(), name);
        for (const char *name : {"AZena_CheckBox", "FDAena_CheckBox", "RTCcal_CheckBox"})
            QVERIFY2(!Control<QCheckBox>(name)->isChecked(), name);

        // The unlock boxes, clicked by the user.
        auto *azena = Control<QCheckBox>("AZena_CheckBox");
        auto *fdaena = Control<QCheckBox>("FDAena_CheckBox");
        auto *clock = Control<TMaskEdit>("AZP_MaskEdit");
        clock->SetText("03.07.11_09:05");
        azena->click();
        QVERIFY(clock->isEnabled());
        QCOMPARE(Control("AEB_MaskEdit")->isEnabled(), factory);
        QCOMPARE(Control("AEA_MaskEdit")->isEnabled(), factory);
        azena->click();
        QVERIFY(!clock->isEnabled());
        QVERIFY(!Control("AEB_MaskEdit")->isEnabled());
        QCOMPARE(clock->Text(), QString("03.07.11_09:05"));  // locking keeps the text
        fdaena->click();
        QCOMPARE(Control("FDA_MaskEdit")->isEnabled(), factory);
        QCOMPARE(fdaena->isChecked(), factory);
        fdaena->click();
        QVERIFY(!Control("FDA_MaskEdit")->isEnabled());
    }

    // --- Exchange frame -----------------------------------------------------

    void logLines()
    {
        TForm1 *form = Form();
        auto *memo = Control<QPlainTextEdit>("Memo1");
        form->LogTx(QByteArray::fromHex("107BFE7916"));
        const uint8_t ack[] = {0xE5, 0x00};
        form->LogRx(ack, 1);
        form->LogRx(ack, 0);
        QCOMPARE(memo->toPlainText().split('\n'),
                 QStringList({"TX-Puffer:", "10 7B FE 79 16 ", "RX-Puffer:", "E5 ", "RX-Puffer:", ""}));
        Control<QPushButton>("ClearMemo1_Button")->click();
        QCOMPARE(memo->toPlainText(), QString());
        QCOMPARE(memo->blockCount(), 1);
    }

    void pcClock_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("dateTime");
        QTest::newRow("3 July 2011 09:05:59")
            << QDateTime(QDate(2011, 7, 3), QTime(9, 5, 59)) << "03.07.11" << "03.07.11_09:05";
        QTest::newRow("1 January 2000 00:00")
            << QDateTime(QDate(2000, 1, 1), QTime(0, 0)) << "01.01.00" << "01.01.00_00:00";
        QTest::newRow("31 December 2099 23:59")
            << QDateTime(QDate(2099, 12, 31), QTime(23, 59, 1)) << "31.12.99" << "31.12.99_23:59";
    }
    void pcClock()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, date);
        QFETCH(QString, dateTime);
        TForm1 *form = Form();
        form->Clock = [now] { return now; };
        auto *fda = Control<TMaskEdit>("FDA_MaskEdit");
        auto *azp = Control<TMaskEdit>("AZP_MaskEdit");
        // Locked fields keep their texts.
        fda->SetText("17.11.08");
        Control<QPushButton>("PCDT_Button")->click();
        QCOMPARE(fda->Text(), QString("17.11.08"));
        QCOMPARE(azp->Text(), QString("  .  .  _  :  "));
        fda->setEnabled(true);
        azp->setEnabled(true);
        Control<QPushButton>("PCDT_Button")->click();
        QCOMPARE(fda->Text(), date);
        QCOMPARE(azp->Text(), dateTime);
        QVERIFY(m_messages.isEmpty());
    }

    void enableButtons()
    {
        TForm1 *form = Form();
        const char *names[] = {"Verbindung_Button", "Write_Button", "Appres_Button", "Freeze_Button",
                               "PCDT_Button", "ClearMemo1_Button"};
        for (const char *name : names)
            Control(name)->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        form->EnableButtons();
        for (const char *name : names)
            QVERIFY2(Control(name)->isEnabled(), name);
        QVERIFY(!QApplication::overrideCursor());
    }

    void delayKeepsTheWindowWorking()
    {
        TForm1 *form = Form();
        bool handled = false;
        QTimer::singleShot(0, this, [&handled] { handled = true; });
        QElapsedTimer clock;
        clock.start();
        form->Delay(40);
        QVERIFY(handled);                    // events ran during the wait
        QVERIFY(clock.elapsed() >= 35);      // and it lasted about as asked
        QVERIFY(form->DelayElapsed);
        QVERIFY(!form->Timer_Global.isActive());
        QCOMPARE(form->Timer_Global.timerType(), Qt::PreciseTimer);
    }

    // --- Exceptions ---------------------------------------------------------

    void otherExceptionsAreDroppedSilently()
    {
        TForm1 *form = Form();
        Control("Write_Button")->setEnabled(false);
        // Directly ...
        form->HandleException(form, std::make_exception_ptr(std::runtime_error("boom")));
        form->HandleException(form, std::make_exception_ptr(42));
        // ... and from an event handler through the application object.
        ThrowingObject thrower;
        QEvent event(QEvent::User);
        QVERIFY(!QCoreApplication::sendEvent(&thrower, &event));
        QVERIFY(m_messages.isEmpty());
        QVERIFY(!Control("Write_Button")->isEnabled());
    }

    void applicationRoutesEscapingExceptions()
    {
        Form();
        TQzrApplication *app = TQzrApplication::Instance();
        QVERIFY(app);
        QObject *sender = nullptr;
        QString what;
        app->SetExceptionHandler([&](QObject *s, std::exception_ptr e) {
            sender = s;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception &error) {
                what = error.what();
            }
        });
        ThrowingObject thrower;
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QTRY_COMPARE(what, QString("boom"));
        QCOMPARE(sender, &thrower);
        app->SetExceptionHandler(nullptr);
    }

    // A serial error escaping a handler: one message, buttons back.
    void serialErrorMessage()
    {
        Form();
        Control("Freeze_Button")->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ThrowingObject thrower([] { throw PortError("COM Port kann nicht geöffnet werden", 2); });
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QTRY_COMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, "Schnittstellenfehler: " + m_form->PortName() + " = "
                                         + LoopbackPort(Meter(m_form->PortName().mid(3).toInt())) + ": Gerät nicht vorhanden");
        QCOMPARE(m_messages[0].caption, ApplicationTitle());
        QVERIFY(Control("Freeze_Button")->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
    }
};

int main(int argc, char *argv[])
{
    TQzrApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    TestWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_window.moc"
