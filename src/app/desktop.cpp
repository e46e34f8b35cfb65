#include "desktop.h"

#include <QApplication>
#include <QDirIterator>
#include <QFontDatabase>
#include <QKeyEvent>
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

namespace {

// The frame the window system draws around a window's client area, as far
// as it has told it (none before the window was shown).
QMargins FrameOf(const QWidget *window)
{
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

// Shrinks `window` to the available part of `screen`, moves its frame
// (at `topLeft` before) wholly inside it.
void PlaceInside(QWidget *window, const QScreen *screen, const QMargins &frame, QPoint topLeft)
{
    const QRect available = screen->availableGeometry();
    window->resize(window->size().boundedTo(available.size().shrunkBy(frame)));
    QRect placed(topLeft, window->size().grownBy(frame));
    placed.moveRight(qMin(placed.right(), available.right()));
    placed.moveBottom(qMin(placed.bottom(), available.bottom()));
    placed.moveLeft(qMax(placed.left(), available.left()));
    placed.moveTop(qMax(placed.top(), available.top()));
    window->move(placed.topLeft());
}

} // namespace

void PlaceNear(QWidget *window, const QWidget *anchor)
{
    if (const QScreen *screen = anchor->screen())
        PlaceInside(window, screen, FrameOf(anchor), anchor->frameGeometry().topLeft() + QPoint(48, 48));
}

void WidenInside(QWidget *window, int width)
{
    if (width <= window->width())
        return;
    window->resize(width, window->height());
    if (const QScreen *screen = window->screen())
        PlaceInside(window, screen, FrameOf(window), window->frameGeometry().topLeft());
}

bool IsCloseKey(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Escape || event->matches(QKeySequence::Close);
}
