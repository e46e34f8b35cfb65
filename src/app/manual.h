#pragma once
// The manual the window shows under "Hilfe": the man pages of the window and
// of the command line, carried inside the program and turned into HTML for a
// text browser. Pure, without widgets.

#include <QString>

// The HTML of a man page written with the man macros these pages use
// (.TH, .SH, .PP, .TP, .RS/.RE, .nf/.fi, .br, the font macros .B, .I, .BR,
// .BI, .IR, .RB, .RI and the escapes \fB, \fI, \fR, \fP, \-, \(en, \e).
// Anything else is shown as text; nothing of the page is dropped.
QString ManPageHtml(const QString &roff);

// The manual: the window's page, then the command line's, from the
// program's resources.
QString ManualHtml();
