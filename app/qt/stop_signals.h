// SIGTERM, SIGINT and SIGHUP end the window the way closing it does, as tolvex-flash stops for
// them: the update stops (at the erase's next keep-alive, or after the current block; the
// verify runs to its end), the device is closed and its latency timer set back, and the
// program exits with 128 + the signal's number. Without this their default action would end
// the process with the device open and the chip's timer left lowered.
//
// The handler does only what is async-signal-safe: it keeps the first signal's number in an
// atomic and writes one byte into a socket pair; the UI thread's event loop reads the other
// end and says so through Requested.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace tolvex::app {

class StopSignals final : public QObject {
    Q_OBJECT
  public:
    // UI thread, with a QCoreApplication: catches the three signals from here on, for the rest
    // of the process's life. After the first, a Ctrl-C (SIGINT) ends the program at once, as
    // in tolvex-flash; a further SIGTERM or SIGHUP changes nothing.
    explicit StopSignals(QObject* parent = nullptr);
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // 128 + the first stop signal's number once one has come, else `otherwise`.
    static int ExitCode(int otherwise);

  signals:
    // UI thread, once: the first stop signal has come.
    void Requested();

  private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tolvex::app
