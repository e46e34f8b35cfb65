// The window program on the desktop: Qt's own texts in German, the fonts the
// window is designed for whatever the system has (this test runs with a
// font configuration that knows only the DejaVu faces), and its icon.

#include "application.h"
#include "desktop.h"
#include "window_fixture.h"

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMenu>
#include <QTest>
#include <QTimer>

class TestDesktop : public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { SetUpFixture(); }
    void cleanupTestCase() { TearDownFixture(); }
    void init() { ResetFixture(); }

    // A right click into a field or the log opens Qt's standard menu, in German.
    void contextMenuIsGerman_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("address field") << "PPAdrG_MaskEdit";
        QTest::newRow("log pane") << "Memo1";
    }
    void contextMenuIsGerman()
    {
        QFETCH(QString, control);
        Form();
        ShowForm();
        QWidget *widget = Control(qPrintable(control));
        // The log pane's menu belongs to its viewport, which gets the mouse.
        if (auto *memo = qobject_cast<QPlainTextEdit *>(widget))
            widget = memo->viewport();
        // The menu may run its own event loop (the masked edit's does), so it
        // is read and closed from a timer once it shows.
        QStringList texts;
        QTimer reader;
        connect(&reader, &QTimer::timeout, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (const QAction *action : menu->actions())
                texts << action->text().section(u'\t', 0, 0).remove(u'&');
            menu->close();
        });
        reader.start(10);
        const QPoint at(5, 5);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &event);
        QTRY_VERIFY(!texts.isEmpty());
        QVERIFY2(texts.contains("Kopieren"), qPrintable(texts.join(", ")));
        QVERIFY2(texts.contains("Alles auswählen"), qPrintable(texts.join(", ")));
    }

    // Only the DejaVu faces are installed here, yet the window shows its own.
    void bundledFontsWithoutSystemFonts()
    {
        const QStringList families = QFontDatabase::families();
        QVERIFY2(families.contains("DejaVu Sans") && !families.contains("Liberation Serif"),
                 "the test's font configuration is not in effect");
        Form();
        QCOMPARE(QFontInfo(Control("Label19")->font()).family(), QString("Liberation Sans"));
        QCOMPARE(QFontInfo(Control("Memo1")->font()).family(), QString("Liberation Mono"));
    }

    // The window carries the program's icon in the sizes of the menu and
    // the title bar.
    void windowIcon()
    {
        TForm1 *form = Form();
        const QIcon icon = form->windowIcon();
        for (int size : {16, 32, 48, 256}) {
            const QPixmap pixmap = icon.pixmap(size);
            QCOMPARE(pixmap.size(), QSize(size, size));
            QVERIFY(pixmap.toImage().pixelColor(size / 2, size / 2).alpha() > 0);
        }
    }
};

int main(int argc, char *argv[])
{
    TQzrApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    TestDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_desktop.moc"
