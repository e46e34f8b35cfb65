#include "desktop.h"

#include <QApplication>
#include <QDirIterator>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>
#include <QWidget>

bool LoadBundledFonts()
{
    static const bool loaded = [] {
        bool ok = true;
        for (const char *file : {"LiberationSans-Regular.ttf", "LiberationMono-Bold.ttf"})
            ok = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/") + QLatin1String(file)) >= 0 && ok;
        return ok;
    }();
    return loaded;
}

bool InstallQtGermanTranslation()
{
    // Owned by the application object, so it lives as long as the texts it
    // translates.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QIcon ApplicationIcon()
{
    // The build renders one bitmap per size of the icon theme into :/icons.
    QIcon icon;
    for (QDirIterator it(QStringLiteral(":/icons")); it.hasNext();)
        icon.addFile(it.next());
    return icon;
}

void SetUpDesktopApplication()
{
    LoadBundledFonts();
    InstallQtGermanTranslation();
    QApplication::setWindowIcon(ApplicationIcon());
    // Wayland's app id and the match against the installed qzrmbus.desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("qzrmbus"));
}

void PlaceNear(QWidget *window, const QWidget *anchor)
{
    const QScreen *screen = anchor->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The frame around the client area, as far as the window system has
    // told it (none before a window was shown).
    const QRect outer = anchor->frameGeometry();
    const QRect inner = anchor->geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    const QSize room = available.size().shrunkBy(frame);
    window->resize(window->size().boundedTo(room));
    QRect placed(anchor->frameGeometry().topLeft() + QPoint(48, 48), window->size().grownBy(frame));
    placed.moveRight(qMin(placed.right(), available.right()));
    placed.moveBottom(qMin(placed.bottom(), available.bottom()));
    placed.moveLeft(qMax(placed.left(), available.left()));
    placed.moveTop(qMax(placed.top(), available.top()));
    window->move(placed.topLeft());
}
