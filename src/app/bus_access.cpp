#include "bus_access.h"

#include "app_texts.h"
#include "port.h"
#include "port_texts.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>

BusAccess::BusAccess(QWidget *window, QPlainTextEdit *log, QLabel *status)
    : m_window(window), m_log(log), m_status(status)
{
}

BusAccess::Claim::Claim(BusAccess &bus, const QString &name)
    : m_bus(bus), m_owner(!bus.m_running && bus.m_session != nullptr)
{
    if (m_owner) {
        m_bus.m_running = true;
        m_bus.m_runningName = name;
        m_bus.m_status->setText(texts::kCommandRunning.arg(name));
    } else {
        QApplication::beep();
        if (m_bus.m_running)
            m_bus.m_status->setText(texts::kCommandRefused.arg(m_bus.m_runningName, name));
    }
}

BusAccess::Claim::~Claim()
{
    if (m_owner) {
        m_bus.m_running = false;
        m_bus.m_runningName.clear();
        m_bus.m_status->clear();
    }
}

bool BusAccess::Run(const QString &name, const std::function<void()> &command, QString *portFailure)
{
    {
        const Claim claim(*this, name);
        if (!claim)
            return false;
        // No busy cursor: the bus windows show their own progress and keep
        // their "Abbrechen" usable.
        try {
            command();
        } catch (const PortError &error) {
            if (portFailure) {
                // The port goes on being tried at the next exchange; the
                // window that runs on meanwhile says why this one failed.
                Log(PortFailureLog(error));
                const LinkController &link = m_session->Link();
                *portFailure = porttext::Reason(error.Text(), error.Code(), link.ResolvePort(link.DeviceName()));
                OnQuietPortFailure();
            } else {
                OnFailure(std::current_exception());
            }
        } catch (...) {
            OnFailure(std::current_exception());
        }
    }
    OnCommandEnded();
    return true;
}

void BusAccess::Log(const QString &line) const
{
    m_log->appendPlainText(line);
}

QString BusAccess::PortFailureLog(const PortError &error) const
{
    return porttext::Failed(m_session->Link(), error) + QStringLiteral(" – ") + error.Message().trimmed();
}
