#pragma once
// "M-Bus-Übersicht": every meter on the bus, found by primary address or by
// the wildcard search over secondary addresses, as a table; Enter or a
// double-click reads the meter of a row, "Alle lesen" every meter of the
// table into one table of readings (meters_read.h). A window of its own over the form:
// it runs its searches and reads through the bus object (the form's
// session), as the form's meter commands run, so that there is one port and
// one log.

#include "meter_target.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <optional>

class BusAccess;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class TMetersRead;

// What a search found, each meter counted: "14 Zähler gefunden"; an address
// where several meters answered at once (`collisions`) or an ID several
// meters share (`sharedIds`) stands for at least two, so the count is then
// "mindestens 16 Zähler gefunden (an 1 Adresse antworten mehrere)".
QString MetersFoundText(int meters, int collisions, int sharedIds);

// Milliseconds a search has left: `silentMsLeft` is what the addresses left
// take when no meter answers there (the response time-out each); that is
// scaled by the pace measured so far, `elapsedMs` for addresses that take
// `silentMsAsked` when silent. Before the first address, the silent time.
qint64 SearchMsLeft(qint64 elapsedMs, qint64 silentMsAsked, qint64 silentMsLeft);

class TBusOverview : public QWidget {
    Q_OBJECT
public:
    // The overview over the window that owns `bus`, made on first use,
    // shown and raised.
    static TBusOverview *Open(BusAccess &bus);
    explicit TBusOverview(BusAccess &bus);

    // The response time-out of each try of a search in ms; 0: the one the
    // PC's baud rate gives.
    int scanTimeoutMs = 0;
    // A search or "Alle lesen" runs.
    bool Searching() const { return m_searching; }
    // The readings of the last "Alle lesen", if its window is still there.
    TMetersRead *Readings() const;

signals:
    // A search ended (found all, cancelled or failed).
    void searchFinished();
    // A row's meter has been read (into the form or into a reading view).
    void meterRead();
    // "Alle lesen" ended (every meter read, cancelled or failed).
    void allRead();

public:
    // The table as CSV, as "Exportieren…" writes it.
    QByteArray Csv() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // A close of the form cancels a running search.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row {
        MeterTarget target;     // empty: cannot be read alone
        QString note;           // why, or what sets it apart
        QString port;           // the form's port when it was found
        std::optional<int> address;  // its primary address; none for a shared ID
    };
    // The controls, named for the tests; the caption of the last address.
    QLabel *CreateControls();
    void LayOut(QLabel *toLabel);
    // A criterion typed into picks its kind of search; the buttons and the
    // table's double-click.
    void ConnectControls();
    void Search();
    void Cancel();
    void SearchPrimary(int first, int last, bool allRates);
    void SearchSecondary(const meter::SecondaryAddress &mask);
    // Inserts a row at its place in the order of the addresses; its index.
    int AddRow(std::optional<int> primary, const TMeterHeader *header, int baud, const QString &note,
               const MeterTarget &target);
    void FitColumns();
    QString FoundText() const;
    // Meters found at the same primary address are marked.
    void MarkSharedAddresses();
    // The rows are in the order of the table, as m_rows holds them.
    void ReadRow(int index);
    // "Alle lesen": every row that is a meter alone, found on the form's
    // port, in one operation; cancelled as a search is.
    void ReadAll();
    // The buttons while a search or a read of all runs, and after.
    void SetRunning(bool running);
    void SetProgressText(const QString &text);
    void Export();

    BusAccess &m_bus;
    QWidget *m_owner;  // the window that owns the line
    QRadioButton *m_byPrimary;
    QRadioButton *m_bySecondary;
    QSpinBox *m_first;
    QSpinBox *m_last;
    QCheckBox *m_allRates;
    QLineEdit *m_mask;
    QPushButton *m_search;
    QPushButton *m_cancel;
    QPushButton *m_export;
    QPushButton *m_readAll;
    QProgressBar *m_progress;
    QLabel *m_progressText;
    QTableWidget *m_table;
    QList<Row> m_rows;
    int m_meters = 0;      // meters found by the running or last search
    int m_collisions = 0;  // addresses where several answered at once
    int m_sharedIds = 0;   // IDs several meters share
    bool m_searching = false;
    bool m_cancelled = false;
    bool m_allMeters = false;  // the last search covered the whole bus
    QElapsedTimer m_clock;     // since the search began
    QByteArray m_json;         // the last search's meters as the command line's JSON
    QPointer<TMetersRead> m_readings;  // the window of "Alle lesen"
};
