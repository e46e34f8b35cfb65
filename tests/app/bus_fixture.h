#pragma once
// Shared by the tests of the bus windows: the form on the simulated test
// rack of sixteen meters, its overview, a meter's reading and its watch, as
// the user reaches them.

#include "bus_overview.h"
#include "chart_axis.h"
#include "export.h"
#include "meter_reading.h"
#include "meter_watch.h"
#include "rack.h"
#include "window_fixture.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QLineSeries>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QLabel>
#include <QMap>
#include <QMenuBar>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>

#include <algorithm>
#include <cmath>
#include <functional>

class BusFixture : public WindowFixture {
protected:
    // The form at 9600 baud on the rack, and its overview.
    TBusOverview *Overview()
    {
        Meter().setMeters(Rack());
        Form();
        ShowForm();
        ShortTimeouts();
        TBusOverview *overview = TBusOverview::Open(m_form->Bus());
        // A meter on loopback answers at once; silent addresses need not
        // take the whole time a real line allows.
        overview->scanTimeoutMs = kLoopbackResponseMs;
        return overview;
    }
    static QTableWidget *Table(QWidget *window, const char *name = "Meters")
    {
        return window->findChild<QTableWidget *>(name);
    }
    static QStringList Column(QTableWidget *table, int column)
    {
        QStringList cells;
        for (int row = 0; row < table->rowCount(); ++row)
            cells << table->item(row, column)->text();
        return cells;
    }
    static void SearchPrimary(TBusOverview *overview, int first, int last)
    {
        overview->findChild<QSpinBox *>("FirstAddress")->setValue(first);
        overview->findChild<QSpinBox *>("LastAddress")->setValue(last);
        overview->findChild<QRadioButton *>("ByPrimary")->setChecked(true);
        overview->findChild<QPushButton *>("Search")->click();
    }
    static void SearchSecondary(TBusOverview *overview, const QString &mask)
    {
        overview->findChild<QLineEdit *>("Mask")->setText(mask);
        overview->findChild<QRadioButton *>("BySecondary")->setChecked(true);
        overview->findChild<QPushButton *>("Search")->click();
    }
    // Every column shows its widest text whole, the note included, and the
    // window is wide enough for all of them (on the 800 pixels of the
    // offscreen screen).
    static void AllColumnsFit(QTableWidget *table)
    {
        QApplication::processEvents();
        for (int column = 0; column < table->columnCount(); ++column)
            QVERIFY2(table->columnWidth(column) >= static_cast<QAbstractItemView *>(table)->sizeHintForColumn(column),
                     qPrintable(QString::number(column)));
        QVERIFY2(table->horizontalHeader()->length() <= table->viewport()->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(table->horizontalHeader()->length())
                                .arg(table->viewport()->width())));
    }
    // Enter on a row of the table, as the keyboard does.
    static void EnterOnRow(TBusOverview *overview, int row)
    {
        QTableWidget *table = Table(overview);
        table->setFocus();
        table->setCurrentCell(row, 0);
        QTest::keyClick(table, Qt::Key_Return);
    }

    // The reading view of the meter at `address`, opened from the overview.
    TMeterReading *ReadingOf(int address)
    {
        TBusOverview *overview = Overview();
        SearchPrimary(overview, address, address);
        EnterOnRow(overview, 0);
        return m_form->findChild<TMeterReading *>("MeterReading");
    }
    // Ticks the records of `quantities` for the watch with the space bar.
    static void Tick(TMeterReading *view, const QStringList &quantities)
    {
        QTableWidget *records = Table(view, "Records");
        records->setFocus();
        for (const QString &quantity : quantities) {
            records->setCurrentCell(int(Column(records, 6).indexOf(quantity)), 6);
            QTest::keyClick(records, Qt::Key_Space);
        }
    }
    // A watch of the heat meter's records `quantities`, `reads` reads one
    // after the other on a clock that steps ten seconds a read; read
    // `silent` (from 1) gets no answer: the meter is off the bus (at another
    // address) for every try of it. `beforeRead` may change the meter's
    // records ahead of each read (given the reads so far).
    TMeterWatch *Watch(const QStringList &quantities, int reads, int silent,
                       const std::function<void(sim::MeterState &, int)> &beforeRead = {})
    {
        TMeterReading *view = ReadingOf(20);
        if (!view)
            return nullptr;
        Tick(view, quantities);
        m_form->Clock = [time = QDateTime(QDate(2026, 1, 5), QTime(10, 0))]() mutable {
            time = time.addSecs(10);
            return time.addSecs(-10);
        };
        int heat = 0;
        while (Meter().meter(heat).primaryAddress != 20)
            ++heat;
        if (beforeRead)
            beforeRead(Meter().meter(heat), 0);
        view->watchIntervalMs = 1;
        view->findChild<QPushButton *>("Watch")->click();
        TMeterWatch *watch = view->Watch();
        if (!watch)
            return nullptr;
        // Each read's end decides the next: silence for the one to come,
        // or the end of the watch.
        connect(watch, &TMeterWatch::readingTaken, this, [=, this](int taken) {
            sim::MeterState &meter = Meter().meter(heat);
            meter.primaryAddress = taken + 1 == silent ? 99 : 20;
            if (beforeRead)
                beforeRead(meter, taken);
            if (taken == reads)
                watch->Stop();
        });
        QSignalSpy taken(watch, &TMeterWatch::readingTaken);
        while (watch->Running())
            if (!taken.wait(10000))
                return nullptr;
        return watch;
    }
    TMeterWatch *Watch(int reads, int silent) { return Watch({"Energie", "Volumen"}, reads, silent); }
    // The point counts of the lines a record's runs are drawn as, and
    // their values.
    static QList<int> LineLengths(TMeterWatch *watch, const QString &name, QList<qreal> *values)
    {
        QList<int> lengths;
        for (QAbstractSeries *series : watch->findChild<QChartView *>("Chart")->chart()->series()) {
            auto *line = qobject_cast<QLineSeries *>(series);
            if (!line || line->name() != name)
                continue;
            lengths << int(line->count());
            for (const QPointF &point : line->points())
                *values << point.y();
        }
        return lengths;
    }

    // The accelerator letters of `window`'s own controls (not those of its
    // sub-windows) and its menu bar's titles, each with the texts that
    // carry it.
    static QMap<QChar, QStringList> Accelerators(QWidget *window)
    {
        QMap<QChar, QStringList> letters;
        const auto add = [&](const QString &text) {
            for (qsizetype i = text.indexOf(u'&'); i >= 0 && i + 1 < text.size(); i = text.indexOf(u'&', i + 2)) {
                if (text[i + 1] != u'&') {
                    letters[text[i + 1].toUpper()] << text;
                    return;
                }
            }
        };
        for (QWidget *w : window->findChildren<QWidget *>()) {
            if (w->window() != window)
                continue;
            if (auto *button = qobject_cast<QAbstractButton *>(w))
                add(button->text());
            else if (auto *label = qobject_cast<QLabel *>(w); label && label->buddy())
                add(label->text());
            else if (auto *group = qobject_cast<QGroupBox *>(w))
                add(group->title());
            else if (auto *bar = qobject_cast<QMenuBar *>(w))
                for (QAction *menu : bar->actions())
                    add(menu->text());
        }
        return letters;
    }
    static QStringList Collisions(QWidget *window)
    {
        QStringList collisions;
        const QMap<QChar, QStringList> letters = Accelerators(window);
        for (auto it = letters.begin(); it != letters.end(); ++it)
            if (it.value().size() > 1)
                collisions << window->objectName() + ": Alt+" + it.key() + ": " + it.value().join(" / ");
        return collisions;
    }
};
