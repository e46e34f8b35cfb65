#include "application.h"

TQzrApplication::TQzrApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TQzrApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        RouteException(receiver, std::current_exception());
        return false;
    }
}

void TQzrApplication::RouteException(QObject *sender, std::exception_ptr e)
{
    if (!m_handler)
        return;
    try {
        m_handler(sender, e);
    } catch (...) {
        // A failing handler must not take the program down.
    }
}

TQzrApplication *TQzrApplication::Instance()
{
    return qobject_cast<TQzrApplication *>(QCoreApplication::instance());
}

QString ApplicationTitle(const QString &executablePath)
{
    QString name = executablePath.mid(executablePath.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString ApplicationTitle()
{
    return ApplicationTitle(QCoreApplication::applicationFilePath());
}
