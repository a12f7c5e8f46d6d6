#include "recording_form.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include "link/device_access.h"
#include "sim/simulator.h"
#include "tests/support/sample_update.h"

namespace tolvex::app::testing {

namespace {

QString Text(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void RecordingForm::ShowBox(BoxKind kind, std::u16string_view caption, std::u16string_view text) {
    boxes.push_back({kind, Text(caption), Text(text),
                     QThread::currentThread() == QCoreApplication::instance()->thread()});
}

bool RecordingForm::ExecuteOpenDialog(std::u16string_view title, std::u16string_view filter,
                                      std::u16string& fileName) {
    ++dialogShown;
    OpenDialog->Title = Text(title);
    OpenDialog->Filter = Text(filter);
    if (!dialogAnswer || !dialogAnswer(*OpenDialog)) {
        return false;
    }
    fileName = OpenDialog->FileName.toStdU16String();
    return true;
}

void WriteUpdateFile(const QString& path, std::size_t payload) {
    const std::string bytes = tolvex::testing::SampleUpdateFile(payload);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size())) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

void InstallSimulator(const char* text) {
    sim::Scenario scenario;
    std::string error;
    if (!sim::ParseScenario(text, scenario, error)) {
        qFatal("scenario %s: %s", text, error.c_str());
    }
    sim::InstallSimulator(scenario, sim::Recording::On);
}

UpdateOptions SimulatorOptions() {
    UpdateOptions options;
    options.access =
        MakeDeviceAccess({[](D2xxBinding& binding) { return sim::BindInProcess(binding); }});
    return options;
}

}  // namespace tolvex::app::testing
