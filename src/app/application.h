#pragma once
// The application object. Its notify() is the program-wide exception hook: an
// exception that escapes an event handler ends that handler and goes to the
// installed handler (TForm1::HandleException) instead of ending the program.

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

class TQzrApplication : public QApplication {
    Q_OBJECT
public:
    using ExceptionHandler = std::function<void(QObject *sender, std::exception_ptr e)>;

    TQzrApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Replaces the handler; an empty handler drops exceptions silently.
    void SetExceptionHandler(ExceptionHandler handler) { m_handler = std::move(handler); }
    // Passes an exception to the installed handler (used by callers that
    // catch themselves, so that nothing unwinds through the toolkit).
    void RouteException(QObject *sender, std::exception_ptr e);

    // The running application object, or null when it is a plain QApplication.
    static TQzrApplication *Instance();

private:
    ExceptionHandler m_handler;
};

// The title the message boxes of serial errors carry: the executable's file
// name up to its first point, the first character as it is and every later
// one in lower case ("QZRMBus.exe" -> "Qzrmbus").
QString ApplicationTitle(const QString &executablePath);
// ... of the running executable.
QString ApplicationTitle();
