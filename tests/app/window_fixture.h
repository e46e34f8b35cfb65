#pragma once
// Shared by the window tests: the window runs in a temporary working
// directory with its configuration file, COM1 to COM4 lead to four meter
// simulators (section "Ports": over TCP loopback, or on the in-process line
// in a program that runs on the virtual clock), and every message box is
// recorded instead of shown. Fonts, Qt's German texts and the icon are set
// up as the program's main does.

#include "Qzrmain.h"
#include "bus_access.h"
#include "desktop.h"
#include "link_controller.h"
#include "maskedit.h"
#include "messages.h"
#include "mbus_frame.h"
#include "meter_simulator.h"
#include "radiogroup.h"
#include "../loopback_port.h"
#include "../received_telegrams.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <memory>

struct Message {
    QString text;
    QString caption;
};

class WindowFixture : public QObject {
protected:
    QTemporaryDir m_dir;
    QString m_oldDir;
    QList<Message> m_messages;
    // The questions Confirm asked, and the answer every one of them gets.
    QList<Message> m_questions;
    bool m_confirmAnswer = true;
    std::unique_ptr<TForm1> m_form;
    // What the log pane held when the window had started (the port's
    // opening or failure, a problem of the configuration file). The pane is
    // cleared then, so that LogLines() shows what a test's own steps log.
    QStringList m_startLog;
    std::array<std::unique_ptr<sim::MeterSimulator>, 4> m_meters;

    // --- Set-up, from initTestCase, cleanupTestCase and init -------------

    void SetUpFixture()
    {
        QVERIFY(m_dir.isValid());
        SetUpDesktopApplication();
        m_oldDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        // The window's record (the default file in the data folder) lives
        // in the test's folder.
        qputenv("XDG_DATA_HOME", m_dir.path().toLocal8Bit());
        ShowMessageHook = [this](const QString &text, const QString &caption) {
            m_messages.append({text, caption});
        };
        ConfirmHook = [this](const QString &text, const QString &caption) {
            m_questions.append({text, caption});
            return m_confirmAnswer;
        };
        for (auto &meter : m_meters) {
            meter = std::make_unique<sim::MeterSimulator>();
            QVERIFY(ListenWhereHeard(*meter));
        }
    }
    void TearDownFixture()
    {
        m_form.reset();
        for (auto &meter : m_meters)
            meter.reset();
        ShowMessageHook = nullptr;
        ConfirmHook = nullptr;
        QDir::setCurrent(m_oldDir);
    }
    // A fresh meter behind every port and no messages.
    void ResetFixture()
    {
        m_messages.clear();
        m_questions.clear();
        m_confirmAnswer = true;
        for (auto &meter : m_meters) {
            meter->setMeters({sim::MeterState{}});  // one fresh meter
            meter->faults() = sim::Faults{};
            meter->setRfc2217(false);
            meter->clearLog();
        }
    }

    // --- Configuration file ------------------------------------------------

    // Named after this test program, in the working directory.
    static QString IniPath()
    {
        return QDir::current().filePath(QCoreApplication::applicationName().toLower() + ".ini");
    }
    static void WriteIni(const QByteArray &content)
    {
        QFile file(IniPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    static QByteArray ReadIni()
    {
        QFile file(IniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // COM1 to COM4 on the four simulators.
    QByteArray PortsSection() const
    {
        QByteArray section("[Ports]\r\n");
        for (int com = 1; com <= 4; ++com)
            section += "COM" + QByteArray::number(com) + '=' + LoopbackPort(Meter(com)).toUtf8() + "\r\n";
        return section;
    }
    // The factory mode's "User" line, while the standard code is built in.
    static QByteArray FactoryUser()
    {
#ifdef QZR_FACTORY_CODE_IS_DEFAULT
        return QByteArray("User=wolkenband\r\n");
#else
        return QByteArray();
#endif
    }

    // --- The window ----------------------------------------------------------

    // A new window whose configuration file holds `ini` followed by the
    // simulators' port section.
    TForm1 *Form(const QByteArray &ini = QByteArray())
    {
        return FormWithFile(ini + PortsSection());
    }
    // ... holding exactly `ini`.
    TForm1 *FormWithFile(const QByteArray &ini)
    {
        m_form.reset();
        WriteIni(ini);
        return Started(std::make_unique<TForm1>());
    }
    // ... without any configuration file.
    TForm1 *FormWithoutFile()
    {
        m_form.reset();
        QFile::remove(IniPath());
        return Started(std::make_unique<TForm1>());
    }
    // Takes a new window as the test's window, its start-up log aside, its
    // exchanges waiting for a silent meter as long as the loopback needs.
    TForm1 *Started(std::unique_ptr<TForm1> form)
    {
        m_form = std::move(form);
        m_form->Bus().Session()->SetResponseTimeout(kLoopbackResponseMs);
        auto *memo = Control<QPlainTextEdit>("Memo1");
        m_startLog = memo->toPlainText().split(u'\n');
        memo->clear();
        return m_form.get();
    }
    // A window in factory mode, or a skip when the build has another code.
    TForm1 *FactoryForm(const QByteArray &data = QByteArray())
    {
        if (FactoryUser().isEmpty())
            return nullptr;
        return Form("[Data]\r\n" + FactoryUser() + data);
    }

    template <typename T = QWidget>
    T *Control(const char *name) const
    {
        T *w = m_form->findChild<T *>(name);
        if (!w)
            qWarning("no control %s", name);
        return w;
    }
    TMaskEdit *Edit(const char *name) const { return Control<TMaskEdit>(name); }

    void ShowForm()
    {
        m_form->show();
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    }

    // The simulator behind COMn.
    sim::MeterSimulator &Meter(int com = 2) const { return *m_meters[size_t(com - 1)]; }
    // The telegrams it received, without the link resets (SND_NKE) ahead of
    // the first exchange with an address.
    QList<QByteArray> Received(int com = 2) const
    {
        return WithoutLinkResets(Meter(com).received());
    }

    // --- Acting as the user ----------------------------------------------

    void Click(const char *button) { Control<QAbstractButton>(button)->click(); }

    // Picks an item of a drop-down list with the arrow keys, as the user
    // does; the change handler fires for each step. (A handler may set the
    // box back, so the steps are counted, not the index watched.)
    void PickItem(const char *name, int index)
    {
        auto *box = Control<QComboBox>(name);
        const int steps = index - box->currentIndex();
        for (int i = 0; i < qAbs(steps); ++i)
            QTest::keyClick(box, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
    }

    // Chooses the meter's baud rate as the user does: the arrow keys move
    // to the item, Enter chooses it (and the question is answered).
    void ChooseMeterBaud(int index)
    {
        PickItem("MBr_Box", index);
        QTest::keyClick(Control<QComboBox>("MBr_Box"), Qt::Key_Return);
    }

    // 9600 baud on the PC side: a time-out costs about half a second a try.
    void ShortTimeouts() { PickItem("Br_Box", 2); }

    // --- Looking -------------------------------------------------------------

    static bool Hourglass()
    {
        return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    }
    QPlainTextEdit *Memo() const { return Control<QPlainTextEdit>("Memo1"); }
    QStringList LogLines() const
    {
        return Control<QPlainTextEdit>("Memo1")->toPlainText().split(u'\n');
    }
    // The last `n` lines of the log.
    QStringList LastLogLines(int n) const
    {
        const QStringList lines = LogLines();
        return lines.mid(qMax(0, int(lines.size()) - n));
    }
    // A meter command cancelled at its question: nothing went on the line,
    // the meter and the window's boxes stay as they were, the log says so
    // (`logged`; empty where the box's rate shown again is the trace).
    void CheckNothingSent(const QString &logged) const
    {
        QVERIFY(Meter().received().isEmpty());
        QCOMPARE(Meter().state().freezes, 0);
        QCOMPARE(Meter().state().applicationResets, 0);
        QCOMPARE(Meter().state().baudRate, 2400);
        QVERIFY(!Meter().state().rtcCalibration);
        QVERIFY(!Control<QCheckBox>("RTCcal_CheckBox")->isChecked());
        QCOMPARE(Control<QComboBox>("MBr_Box")->currentText(), QString(" 2400"));
        if (!logged.isEmpty())
            QCOMPARE(LogLines().last(), logged);
        QVERIFY(m_messages.isEmpty());
    }
    // The log line of a port that opened: COMn and the simulator behind it.
    QString OpenedLine(int com) const
    {
        return QStringLiteral("COM%1 = %2 geöffnet").arg(com).arg(LoopbackPort(Meter(com)));
    }
        static QByteArray Hex(const char *spaced) { return QByteArray::fromHex(QByteArray(spaced).replace(' ', "")); }
};
