#pragma once
// "Datei › Serie…": the station view of a factory series. It programs meter
// after meter connected at 254 from a series profile (session::
// SeriesStation): the profile's values, the next ID, a large status line
// ("Zähler anschließen", "Programmiere 27000001…", "Fertig: 27000001 –
// Zähler abnehmen", refusals in words), the counts of programmed, failed and
// left IDs, and a table of the meters of this run. Keyboard only: Enter
// starts, Esc stops a run and closes the view when none runs. Every
// exchange goes into the form's log; each programmed meter's label is
// written as a PDF beside the profile and, when asked, printed on the
// default printer.

#include "series_station.h"

#include <QString>
#include <QWidget>

#include <memory>

class BusAccess;
class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

// When set, asked instead of the file dialog for the profile: the folder it
// starts in; returns the chosen file, empty for none.
using OpenProfileFunction = std::function<QString(const QString &folder)>;
extern OpenProfileFunction OpenProfileHook;

class TSeriesView : public QWidget {
    Q_OBJECT
public:
    // Asks for a profile, checks it against the write access and the mode
    // (a profile with factory values needs the factory mode) and opens its
    // view beside `bus`'s window; nullptr when none was chosen or it was
    // refused (said in a box).
    static TSeriesView *Open(BusAccess &bus, const config::WriteAccess &access, bool factoryMode);
    TSeriesView(BusAccess &bus, session::SeriesProfile profile, const config::WriteAccess &access);
    ~TSeriesView() override;

    // The folder the labels are written to: beside the profile, named after
    // its file.
    QString LabelFolder() const;
    bool Running() const { return m_station != nullptr; }

    // Runs the station until its count is reached, it is cancelled or the
    // series has no ID left.
    void Start();
    void Cancel();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void ShowStatus(const session::StationStatus &status);
    void ShowMeter(const session::SeriesMeterResult &meter);
    // The counts and the next ID, from the store.
    void ShowSeriesState();
    QString MakeLabel(const session::SeriesMeterResult &meter, QString *problem);

    BusAccess &m_bus;
    session::SeriesProfile m_profile;
    config::WriteAccess m_access;
    session::SeriesStation *m_station = nullptr;  // while a run goes on
    bool m_closePending = false;

    QLabel *m_status;
    QLabel *m_nextId;
    QLabel *m_counts;
    QSpinBox *m_count;
    QCheckBox *m_print;
    QTableWidget *m_meters;
    QPushButton *m_start;
    QPushButton *m_cancel;
};
