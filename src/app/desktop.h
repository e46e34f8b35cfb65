#pragma once
// What the window program sets up on the desktop before its window exists:
// the fonts the window is designed for, shipped inside the program; Qt's own
// German texts for the standard context menus and dialog buttons; the
// program's icon and its desktop entry.

#include <QIcon>

class QKeyEvent;
class QWidget;

// Makes the bundled Liberation Sans and Liberation Mono known to Qt, so the
// window looks the same whether or not the system has them. Repeated calls
// do nothing more. Returns false when a font could not be registered.
bool LoadBundledFonts();

// Installs Qt's German translation of its own texts ("Kopieren", "Alles
// auswählen") from Qt's translations folder. Returns false when Qt's German
// translation is not installed; the standard texts then stay English.
bool InstallQtGermanTranslation();

// The program's icon in every bundled size.
QIcon ApplicationIcon();

// All of the above, plus the icon as every window's icon and the desktop
// entry's name, so a desktop shell matches the window to its menu entry.
void SetUpDesktopApplication();

// Places a window about to open for the first time near `anchor` (a step
// below and right of its top-left corner) and wholly inside the available
// part of `anchor`'s screen, shrunk to it where it is larger.
void PlaceNear(QWidget *window, const QWidget *anchor);

// Widens `window` to `width` where it is narrower, as far as the available
// part of its screen allows, and keeps it wholly inside that part.
void WidenInside(QWidget *window, int width);

// Esc or the platform's close shortcut (Ctrl+W): closes a reading, a watch
// or the record's view.
bool IsCloseKey(const QKeyEvent *event);
