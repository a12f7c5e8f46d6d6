// Test doubles for the Qt window: a form that records its boxes instead of opening them and
// answers the file dialog itself, and sample update files.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "app/qt/sdi_app_form.h"

namespace tolvex::app::testing {

struct Box {
    BoxKind kind;
    QString caption;
    QString text;
    bool onUiThread;
};

class RecordingForm : public TSDIAppForm {
    Q_OBJECT
  public:
    using TSDIAppForm::TSDIAppForm;

    void ShowBox(BoxKind kind, std::u16string_view caption, std::u16string_view text) override;
    bool ExecuteOpenDialog(std::u16string_view title, std::u16string_view filter,
                           std::u16string& fileName) override;

    std::vector<Box> boxes;
    int dialogShown = 0;
    // Answers the dialog (OpenDialog holds the title and filter it was given): sets
    // OpenDialog->FileName and returns true, or returns false (cancel). Empty: cancel.
    std::function<bool(TOpenDialog&)> dialogAnswer;
};

// Writes a valid update file of `payload` bytes after the header to `path`.
void WriteUpdateFile(const QString& path, std::size_t payload);

// Binds the installed in-process simulator.
UpdateOptions SimulatorOptions();

// Installs the in-process simulator, recording, with the scenario `text` (TOLVEX_SIM's form).
void InstallSimulator(const char* text);

}  // namespace tolvex::app::testing
