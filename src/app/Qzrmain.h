#pragma once
// The program's one window, Form1 of class TForm1. Its design (every control,
// place, size, caption, hint, mask and the tab order) lives in Qzrmain.ui;
// this class holds the handlers, which carry the application logic, and
// connects them to the controls by name. The handlers are spread over
// Qzrmain.cpp (start, close, exceptions, operating mode, the write),
// Qzrmain_look.cpp (fonts, contrast, resizing, keys, wiring),
// Qzrmain_port.cpp (port and baud rates), Qzrmain_commands.cpp (the other
// meter commands and the fields they fill) and Qzrmain_log.cpp (the log
// pane).
//
// The controls keep the names the window was designed with; what each is:
//   Comport_Box          the PC's serial port, "COM1".."COM4" ("&COM-Port:")
//   Br_Box               the PC's baud rate ("Bau&drate:")
//   PPAdrG_MaskEdit      the M-Bus address the next command goes to, 0-250,
//                        254 (any single meter) or 255 (broadcast)
//                        ("&M-Bus Adresse:")
//   PAdr_MaskEdit        the primary address to write into the meter
//                        ("&Primäradresse:")
//   ID_MaskEdit          the meter's ID, its secondary address ("ID&/Sek.-Adr.:")
//   Hersteller_MaskEdit  the manufacturer's three letters ("&Hersteller:")
//   Generation_Edit      the meter's generation, as its answer gives it
//   FDA_MaskEdit         the fabrication date ("&Fert.-Datum:")
//   AZP_MaskEdit         the meter's clock ("Zei&tpunkt:")
//   AEB_MaskEdit         import energy register, kWh ("Energie (&Bezug):")
//   AEA_MaskEdit         export energy register, kWh ("Energie (&Abgabe):")
//   LB_MaskEdit, LA_MaskEdit    import and export power, kW, shown only
//   ST_MaskEdit          the last due date, shown only ("Letzter:")
//   SEB_MaskEdit, SEA_MaskEdit  import and export energy at that due date
//   NST_MaskEdit         the next due date ("&Nächster:")
//   Status_Edit          the meter's status byte as text
//   PErr_CheckBox .. DrErr_CheckBox  the six error flags of the answer
//                        (permanent, temporary, application, power, phase,
//                        phase sequence), shown only
//   Ns_RadioGroup        rated current A1/A2/A3 ("Nennstr&om")
//   Es_RadioGroup        input voltage U3/U6/U7 ("Ein&gangsspannung")
//   Bg_RadioGroup        device type K2250/K2270 ("Gerätet&yp")
//   AZena_CheckBox       unlocks clock and energy registers for the write
//   FDAena_CheckBox      unlocks the fabrication date for the write
//   RTCcal_CheckBox      the meter clock's 1 Hz calibration output on/off
//   MBr_Box              the meter's new baud rate, sent once chosen
//                        ("Baudrate fi&xieren")
//   Verbindung_Button    "&Lesen": reads the meter (REQ_UD2)
//   Write_Button         "&Schreiben": writes the unlocked values (SND_UD)
//   Appres_Button        "Appl.-&Reset": application reset
//   Freeze_Button        "Free&ze": every meter copies its energies into its
//                        due-date values (broadcast)
//   PCDT_Button          "PC-&Uhr übernehmen": the PC's time into the
//                        enabled date fields
//   ProgressBar1         the progress of a read
//   Memo1                the log pane: every telegram sent and received
//   ClearMemo1_Button    "Log l&öschen": empties the log pane
//   BitBtn1              "&Ende": closes the window
//   StatusBar1           hints, and the running command on its right
//   Timer_Global         the timer behind Delay
//   GroupBox1..4, Label1..26, Bevel1  frames and captions

#include "config_location.h"
#include "meter_session.h"
#include "settings.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace Ui { class TForm1; }
class BusAccess;
class TMaskEdit;
class QComboBox;
class QLabel;
class QKeyEvent;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // `ini` names the configuration file; by default it is qzrmbus.ini in
    // the working directory.
    explicit TForm1(QWidget *parent = nullptr, config::IniLocation ini = {});
    ~TForm1() override;

    // --- Window events -----------------------------------------------------
    // Start-up: exception hook, configuration file, operating mode, address
    // 254, port and baud preselection, port opening, characteristics.
    void FormCreate();
    // First show: keyboard focus to "&Lesen".
    void FormShow();
    // Close: release the link, write the chosen port to the configuration
    // file. A file that cannot be written is reported; the window closes all
    // the same.
    void FormClose();
    // Every exception that escapes a handler ends up here: a serial-port
    // error is shown as "Schnittstellenfehler: ..." and the command buttons
    // are enabled again; any other exception is dropped without a word.
    void HandleException(QObject *Sender, std::exception_ptr E);

    // --- Control events ----------------------------------------------------
    void Comport_BoxChange();
    void Br_BoxChange();
    void ClearMemo1_ButtonClick();
    // Select-all on a click into a masked edit, so that typing replaces it.
    void PPAdrG_MaskEditClick();
    void PAdr_MaskEditClick();
    void ID_MaskEditClick();
    void Hersteller_MaskEditClick();
    void FDA_MaskEditClick();
    void AZP_MaskEditClick();
    void AEB_MaskEditClick();
    void AEA_MaskEditClick();
    void NST_MaskEditClick();
    void AZena_CheckBoxClick();
    void FDAena_CheckBoxClick();
    void Verbindung_ButtonClick();
    void Write_ButtonClick();
    void Appres_ButtonClick();
    void MBr_BoxChange();
    void Freeze_ButtonClick();
    void RTCcal_CheckBoxClick();
    void PCDT_ButtonClick();
    void Timer_GlobalTimer();

    // --- Exchange frame ----------------------------------------------------
    // The address field into ConfigAddress: 0-250, 254 or 255. Anything else
    // is refused with a message and the focus in the field; ConfigAddress
    // then keeps its value.
    bool CheckConfigAddress();
    // The outcome an operation returned: a message for a failure, which
    // also enables the command buttons again; the silence of a broadcast
    // (address 255) is its normal end and enables them without a word.
    void ReportLinkStatus(const session::Result &Outcome);
    // Two log lines per telegram: the header, then every byte as two
    // upper-case hex digits and a blank ("10 7B FE 79 16 ").
    void LogTx(const QByteArray &Telegram);
    void LogRx(const uint8_t *Buffer, int Length);
    // Enables the six command buttons and removes any busy cursor.
    void EnableButtons();
    // Waits while the window keeps working; sleeps until events arrive.
    void Delay(uint16_t Milliseconds);

    // --- Operating mode ----------------------------------------------------
    // Worked out from the configuration's "User" at each use; fixed for
    // the run.
    ::OperatingMode OperatingMode() const;

    // True from the start to the end of a meter command, its Delay and
    // exchange included.
    bool CommandRunning() const;
    // The line as the bus windows (overview, readings, watches) reach it:
    // the session, the busy guard and the log.
    BusAccess &Bus() const { return *m_bus; }
    // The port chosen in the form ("COM1" ...).
    QString PortName() const;

    // --- State -------------------------------------------------------------
    // The session's link controller, for what the window reads after an
    // exchange; nullptr once released at close.
    const LinkController *MB_Sio = nullptr;
    uint8_t ConfigAddress = 254;  // M-Bus address of the next exchange
    QString IniFileName;          // configuration file, fixed at start
    // Everything the configuration file said at start: the port, the user
    // (the operating mode), the port map and the write-access value.
    config::Settings Config;
    bool DelayElapsed = false;
    QTimer Timer_Global;
    // The PC clock; tests put a fixed time in.
    std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // --- Start-up (Qzrmain.cpp) --------------------------------------------
    // What the bus windows need of the form.
    void ConnectBus();
    // The menu bar and the two of its commands that act on the form.
    void AddMenu();
    // The configuration file's name and content, and what they decide at
    // start: the port map, the write-access value, the mode's fields.
    void LoadSettings();
    // The record every operation goes into; said in the log when it cannot
    // be opened.
    void OpenRecord();
    // Address 254, the port of the last run and 2400 baud in the boxes.
    void PreselectLine();
    // Where the record is, also where it could not be opened (its view says why).
    QString RecordLocation() const;
    // A close asked for while a meter command ran, carried out once it has
    // ended.
    void CloseIfPending();
    using Handler = void (TForm1::*)();
    // Runs a handler; an exception ends it and goes to HandleException, so
    // that nothing unwinds through the toolkit. A close asked for while a
    // meter command ran is carried out once that command has ended.
    void RunHandler(QObject *Sender, Handler handler);
    // The message of a serial-port error, then EnableButtons.
    void ShowSerialError(const QString &Message);

    // --- Operating mode (Qzrmain.cpp) --------------------------------------
    // Whether the control of `value` may be unlocked: a factory value only
    // in factory mode.
    bool Editable(meter::WriteValue value) const;
    // The start-up enabled states of the mode-dependent fields.
    void SetModeFieldStates();

    // --- The write (Qzrmain.cpp) -------------------------------------------
    // The field of a value the write refused, by its row's `control` (a
    // test checks that every row names a field of the form).
    QWidget *WriteFieldControl(meter::WriteValue value) const;
    meter::WriteInput WriteInputFromFields() const;

    // --- Look, keys and wiring (Qzrmain_look.cpp) --------------------------
    void ApplyLook();
    void ApplyValueContrast();
    // A key on the closed meter baud-rate box: true when taken here.
    bool MeterBaudKey(const QKeyEvent *key);
    template <typename Control, typename Signal>
    void Wire(Control *control, Signal signal, Handler handler);
    void WireHandlers();

    // --- Port and baud rates (Qzrmain_port.cpp) ----------------------------
    // The baud box shows the rate the session is at, with a log line when it changes.
    void ShowPcRate();
    // The item of the baud-rate boxes that shows `Rate`, and the rate a box
    // shows (its items are the rates as text).
    int BaudItem(session::BaudRate Rate) const;
    static session::BaudRate BaudOfBox(const QComboBox *Box);
    // "Bus › Baudrate suchen": the rate of the meter at the address field's
    // address, tried at each rate the PC can set; the PC's box shows the
    // rate found and the answer is shown as a read's.
    void FindBaudRate();
    // FindBaudRate while it holds the link.
    void FindBaudRateOfMeter();

    // --- Commands and the fields they fill (Qzrmain_commands.cpp) ----------
    // The end of every exchange (its telegrams are in the log already): the
    // outcome it returned reported (also a refusal before anything went out:
    // several meters at 254, an answer not the known meter's); true when the
    // exchange succeeded (a broadcast's silence included).
    bool FinishExchange(const session::Result &Outcome);
    // A read's answer decoded into the value fields, the radio groups, the
    // status field and the six error boxes.
    void ShowMeterData(const session::ReadResult &Read);
    // The identity of an answer in its fields: manufacturer and generation
    // always, ID, primary address and status of the known meter.
    void ShowIdentity(const session::ReadResult &read);
    // A known meter's answer in the form, as "&Lesen" shows it, read at
    // `address`, which becomes the address of the form's next command.
    void ShowReadMeter(const session::ReadResult &read, uint8_t address);
    // Any other meter's reading in a view of its own: `first`, its answer
    // from `address`, and every further telegram it has to send.
    void OpenReading(uint8_t address, const session::ReadResult &first);
    // Empties every field a read fills: identity, values, dates, ratings,
    // status and error boxes.
    void ClearMeterValues();
    // The clock field now shows the meter's time as read (or nothing).
    void TakeClockAsRead();
    // The clock field is enabled and the user set it since the read.
    bool ClockToBeSent() const;
    void DisableCommandButton(QPushButton *Button);
    void EnableCommandButton(QPushButton *Button);
    void RestoreFocus();
    void ShowHourglass();
    void RestoreCursor();

    // --- The log pane (Qzrmain_log.cpp) ------------------------------------
    // An exchange of the session in the log: its notes, each telegram with
    // what came for it, and what became of each try.
    void LogExchange(const session::ExchangeRecord &exchange);
    void AppendLog(const QString &header, const QByteArray &bytes);

    std::unique_ptr<Ui::TForm1> ui;
    // The record every operation of the session goes into; nullptr when it
    // cannot be opened (the log pane says why).
    std::unique_ptr<record::Store> RecordStore;
    // The meter session with the one link controller, owned by the window
    // and released at close; every meter command goes through it.
    session::MeterSession *Session = nullptr;
    std::unique_ptr<BusAccess> m_bus;
    config::IniLocation m_iniLocation;  // as given at construction
    bool m_shown = false;
    bool m_closePending = false;    // a close waits for the running command's end
    QLabel *m_commandLabel = nullptr;  // status bar: the running command
    // Hersteller_MaskEdit holds the "FFF" a read showed for a code that is no
    // three letters, untouched since: the write leaves the manufacturer out.
    bool m_herstellerPlaceholder = false;
    // The clock field's text as the last read left it, and whether
    // "PC-Uhr übernehmen" has filled it since.
    QString m_clockAsRead;
    bool m_clockFromPc = false;
    int m_mbrIndex = -1;            // MBr_Box item as last settled
    int m_comportIndex = -1;        // Comport_Box item as last settled
    QPointer<QPushButton> m_focusBack;  // had the focus when it was disabled
    // The log and its buttons as designed; a larger window grows the log.
    QRect m_memoDesign;
    QRect m_clearDesign;
    QRect m_closeDesign;
};
