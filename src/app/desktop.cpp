#include "desktop.h"

#include <QApplication>
#include <QDirIterator>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QTranslator>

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
