#pragma once

#include <QObject>

class QSocketNotifier;

//! Turns SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C in a terminal) into a signal
//! on the GUI thread, so the process ends as Quit does instead of dying mid-save. The handler
//! only writes the signal's number to a socket pair; after the first one the default actions
//! are back, so a second signal ends a process whose quit hangs. One instance per process.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    //! Puts the default actions back.
    ~TerminationSignals() override;

    //! Whether the handlers are in place (the socket pair could be made).
    bool isActive() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
};
