// The main window's Qt view: creates and draws the components and carries out what the window
// logic asks of it. Lives on the UI thread; the logic's worker reaches it only through
// WakeUiThread.
#pragma once

#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/qt/components.h"
#include "app/qt/launcher_entry.h"
#include "app/window_logic.h"
#include "update/update_hardware.h"

class QMessageBox;

namespace tolvex::app {

// The application icon: 16, 32 and 54 px.
QIcon ApplicationIcon();

class TSDIAppForm : public QWidget, public WindowView {
    Q_OBJECT
  public:
    // `fileName`: the first command-line argument, or empty when there is none. `options`
    // binds the driver (empty: the platform's driver library).
    explicit TSDIAppForm(const QString& fileName, UpdateOptions options = {},
                         QWidget* parent = nullptr);
    // Lets a running worker go (it can no longer reach the window) without waiting for it.
    ~TSDIAppForm() override;
    TSDIAppForm(const TSDIAppForm&) = delete;
    TSDIAppForm& operator=(const TSDIAppForm&) = delete;

    // The components, in their declaration order (also their stacking order).
    TOpenDialog* OpenDialog;
    QLabel* Sending;
    QLabel* Label1;
    TStaticText* SmtE;
    TBevel* Bevel2;
    QLabel* ToTheEnd;
    QLabel* Image1;
    QLabel* Label2;
    TSpeedButton* SpeedButton1;

    // The click on SpeedButton1.
    void FileSave1Execute() { logic_->FileSave1Execute(); }
    WindowLogic& Logic() { return *logic_; }
    const WindowLogic& Logic() const { return *logic_; }

    // WindowView.
    void ShowFileName(std::u16string_view namePart) override;
    void SetButtonEnabled(bool enabled) override;
    void SetStatusText(std::u16string_view text) override;
    void SetStatusVisible(bool visible) override;
    void SetEstimateText(std::u16string_view text) override;
    void SetEstimateVisible(bool visible) override;
    // A QMessageBox with the kind's icon and one OK button, over the window; closes with it.
    void ShowBox(BoxKind kind, std::u16string_view caption, std::u16string_view text) override;
    // Shows OpenDialog with `title` and `filter`.
    bool ExecuteOpenDialog(std::u16string_view title, std::u16string_view filter,
                           std::u16string& fileName) override;
    void WakeUiThread() override;
    void UpdateEnded(UpdateResult result) override;
    // The desktop's launcher entry (LauncherEntry), once UseLauncherEntry was called.
    void SetTaskbarProgress(const TaskbarProgress& progress) override;
    // From now on updates show their progress on the desktop's launcher entry (the program's
    // main; tests that make a window of their own leave the session bus alone).
    void UseLauncherEntry() { launcher_.emplace(); }

  signals:
    // UI thread, once per update, after the button is enabled again. `result` is the
    // UpdateResult as an int.
    void UpdateFinished(int result);

  protected:
    void closeEvent(QCloseEvent* event) override;
    // A file dragged over the window: accepted only when the drop would choose it, so that the
    // pointer shows whether it will be taken.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    // UI thread: what WakeUiThread queued.
    Q_INVOKABLE void RunPendingOnUi();
    // Accessible names, descriptions and relations, as screen readers read them.
    void DescribeForScreenReaders();

    std::unique_ptr<WindowLogic> logic_;
    QPointer<QMessageBox> openBox_;  // the box ShowBox has open, if any
    std::optional<LauncherEntry> launcher_;
};

// UI thread. Shows `form`, runs the event loop until the window closes and ends the update
// that may still run (EndAfterEventLoop). SIGTERM, SIGINT and SIGHUP close the window meanwhile
// (stop_signals.h). Returns the exit code: 0, or 128 + the stop signal's number.
int RunApplication(TSDIAppForm& form);

}  // namespace tolvex::app
