#include "main_menu.h"

#include "app_texts.h"
#include "bus_overview.h"
#include "manual.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QShortcut>
#include <QTextBrowser>
#include <QVBoxLayout>

QString AboutText();  // about.cpp

namespace {

constexpr int kAboutTextWidth = 440;

QAction *AddAction(QMenu *menu, const QString &text, const QKeySequence &key, const char *name)
{
    QAction *action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    if (!key.isEmpty()) {
        action->setShortcut(key);
        // The form's own windows (overview, readings) have their own
        // shortcuts; these act wherever the form has the focus.
        action->setShortcutContext(Qt::WindowShortcut);
    }
    return action;
}

// A window of its own, found again by its name under `parent`.
template <typename Window>
Window *Existing(QWidget *parent, const QString &name)
{
    for (Window *w : parent->findChildren<Window *>(name, Qt::FindDirectChildrenOnly))
        return w;
    return nullptr;
}

// Ctrl+W closes the window, as it closes every other window of the form
// (Esc closes a dialog already).
void CloseWithCtrlW(QWidget *window)
{
    if (window->findChild<QShortcut *>(QStringLiteral("CloseShortcut")))
        return;
    auto *shortcut = new QShortcut(QKeySequence::Close, window);
    shortcut->setObjectName(QStringLiteral("CloseShortcut"));
    QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
}

} // namespace

void ShowManual(QWidget *parent)
{
    QDialog *manual = Existing<QDialog>(parent, QStringLiteral("Manual"));
    if (!manual) {
        manual = new QDialog(parent, Qt::Window);
        manual->setObjectName(QStringLiteral("Manual"));
        manual->setWindowTitle(texts::kManualTitle);
        auto *browser = new QTextBrowser(manual);
        browser->setObjectName(QStringLiteral("ManualText"));
        browser->setHtml(ManualHtml());
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, manual);
        QObject::connect(buttons, &QDialogButtonBox::rejected, manual, &QDialog::close);
        auto *layout = new QVBoxLayout(manual);
        layout->addWidget(browser);
        layout->addWidget(buttons);
        manual->resize(640, 560);
    }
    CloseWithCtrlW(manual);
    manual->show();
    manual->raise();
    manual->activateWindow();
}

void ShowAbout(QWidget *parent)
{
    QDialog *about = Existing<QDialog>(parent, QStringLiteral("About"));
    if (!about) {
        about = new QDialog(parent);
        about->setObjectName(QStringLiteral("About"));
        about->setWindowTitle(texts::kAboutTitle);
        auto *text = new QLabel(AboutText(), about);
        text->setObjectName(QStringLiteral("AboutText"));
        text->setTextFormat(Qt::RichText);
        text->setTextInteractionFlags(Qt::TextBrowserInteraction);
        text->setOpenExternalLinks(true);
        // The licence paragraph is one long line: wrapped, the box fits a
        // 1,024 x 768 screen.
        text->setWordWrap(true);
        text->setFixedWidth(kAboutTextWidth);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, about);
        QObject::connect(buttons, &QDialogButtonBox::accepted, about, &QDialog::accept);
        auto *layout = new QVBoxLayout(about);
        layout->addWidget(text);
        layout->addWidget(buttons);
    }
    CloseWithCtrlW(about);
    about->open();
}

MainMenuActions AddMainMenu(QMainWindow &window, BusAccess &bus)
{
    QMenuBar *bar = window.menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    // The form's controls take nearly every letter: "Datei" opens with
    // Alt+I, every menu with F10 (or a click) and the arrow keys.
    QMenu *file = bar->addMenu(texts::kMenuFile);
    file->setObjectName(QStringLiteral("FileMenu"));
    MainMenuActions actions{};
    actions.record = AddAction(file, texts::kMenuRecord, {}, "RecordAction");
    actions.series = AddAction(file, texts::kMenuSeries, {}, "SeriesAction");
    file->addSeparator();
    QObject::connect(AddAction(file, texts::kMenuQuit, QKeySequence(Qt::CTRL | Qt::Key_Q), "QuitAction"),
                     &QAction::triggered, &window, &QWidget::close);
    QMenu *busMenu = bar->addMenu(texts::kMenuBus);
    busMenu->setObjectName(QStringLiteral("BusMenu"));
    QObject::connect(AddAction(busMenu, texts::kMenuOverview, QKeySequence(Qt::CTRL | Qt::Key_B), "OverviewAction"),
                     &QAction::triggered, &window, [&bus] { TBusOverview::Open(bus); });
    actions.findBaudRate = AddAction(busMenu, texts::kMenuFindBaud, {}, "FindBaudAction");
    QMenu *help = bar->addMenu(texts::kMenuHelp);
    help->setObjectName(QStringLiteral("HelpMenu"));
    QObject::connect(AddAction(help, texts::kMenuManual, QKeySequence(Qt::Key_F1), "ManualAction"),
                     &QAction::triggered, &window, [&window] { ShowManual(&window); });
    QObject::connect(AddAction(help, texts::kMenuAbout, {}, "AboutAction"), &QAction::triggered, &window,
                     [&window] { ShowAbout(&window); });
    auto *f10 = new QShortcut(QKeySequence(Qt::Key_F10), &window);
    QObject::connect(f10, &QShortcut::activated, bar, [bar, file] {
        bar->setActiveAction(file->menuAction());
    });
    // The client area keeps the size it was designed with.
    window.resize(window.width(), window.height() + bar->sizeHint().height());
    return actions;
}
