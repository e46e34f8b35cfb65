#pragma once
// The menu bar over the form: "Datei", "Bus" and "Hilfe". The form keeps its
// client area; the window grows by the bar.

class TForm1;
class QWidget;

// Puts the menu bar on the form and wires its commands; F1 opens the manual,
// Ctrl+B the bus overview, F10 the first menu.
void AddMainMenu(TForm1 &form);

// The manual in a window of its own (one per parent, raised when open).
void ShowManual(QWidget *parent);
// The box about the program: version, commit and licence.
void ShowAbout(QWidget *parent);
