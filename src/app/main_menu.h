#pragma once
// The menu bar over the form: "Datei", "Bus" and "Hilfe". The form keeps its
// client area; the window grows by the bar.

class BusAccess;
class QAction;
class QMainWindow;
class QWidget;

// The commands of the menu that act on the form's own state; the form
// connects them.
struct MainMenuActions {
    QAction *record;        // "Datei › Protokoll…"
    QAction *series;        // "Datei › Serie…"
    QAction *findBaudRate;  // "Bus › Baudrate suchen"
};

// Puts the menu bar on `window` and wires the commands that need no more
// than `bus`; F1 opens the manual, Ctrl+B the bus overview, F10 the first
// menu.
MainMenuActions AddMainMenu(QMainWindow &window, BusAccess &bus);

// The manual in a window of its own (one per parent, raised when open).
void ShowManual(QWidget *parent);
// The box about the program: version, commit and licence.
void ShowAbout(QWidget *parent);
