// Files dragged onto the window and dropped, as the window system delivers them: a drag-enter
// event that the window accepts only for what it will take (the pointer shows it), then the
// drop, both sent where the pointer is (over the button, whose parent takes drops).
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "recording_form.h"
#include "sim/simulator.h"

using tolvex::UpdateResult;
using namespace tolvex::app;
using namespace tolvex::app::testing;
namespace sim = tolvex::sim;

namespace {

constexpr int kLong = 60000;  // ms; a generous bound, never a measure

struct DragResult {
    bool enterAccepted;
    bool dropAccepted;
};

// Drags `data` over the button and drops it there.
DragResult DragAndDrop(TSDIAppForm& form, const QMimeData& data) {
    QWidget* target = form.SpeedButton1;
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                          Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    DragResult result{enter.isAccepted(), false};
    if (!enter.isAccepted()) {
        return result;  // the window system sends no drop to a window that refused the drag
    }
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    result.dropAccepted = drop.isAccepted();
    return result;
}

QMimeData* Urls(const QList<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

}  // namespace

class AppDropTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void drop_data();
    void drop();
    void droppedFileIsUpdatedByTheNextClick();
    void dropIsRefusedWhileAnUpdateRuns();

  private:
    QTemporaryDir dir_;
    QString given_;    // the command line's file
    QString dropped_;  // an update file to drop, smaller
};

void AppDropTest::init() {
    QVERIFY(dir_.isValid());
    given_ = dir_.filePath("given.tvu");
    WriteUpdateFile(given_, 3000);
    dropped_ = dir_.filePath("dropped.tvu");
    WriteUpdateFile(dropped_, 2000);
}

void AppDropTest::drop_data() {
    QTest::addColumn<QStringList>("files");  // "dir/": a folder; "http:...": not local
    QTest::addColumn<bool>("taken");
    QTest::newRow("one update file") << QStringList{"dropped.tvu"} << true;
    QTest::newRow("extension in capitals") << QStringList{"DROPPED.TVU"} << true;
    QTest::newRow("other extension") << QStringList{"dropped.txt"} << false;
    QTest::newRow("folder") << QStringList{"folder.tvu/"} << false;
    QTest::newRow("two update files") << QStringList{"a.tvu", "b.tvu"} << false;
    QTest::newRow("not a local file") << QStringList{"http://example.invalid/fw.tvu"} << false;
    QTest::newRow("text, no file") << QStringList{} << false;
}

// Only one update file is taken: its name shows, the dialog keeps it; everything else is
// refused already when it enters, and changes nothing.
void AppDropTest::drop() {
    QFETCH(QStringList, files);
    QFETCH(bool, taken);
    QList<QUrl> urls;
    for (const QString& file : files) {
        if (file.startsWith("http:")) {
            urls << QUrl(file);
        } else if (file.endsWith('/')) {
            QVERIFY(QDir(dir_.path()).mkdir(file.chopped(1)));
            urls << QUrl::fromLocalFile(dir_.filePath(file.chopped(1)));
        } else {
            WriteUpdateFile(dir_.filePath(file), 2000);
            urls << QUrl::fromLocalFile(dir_.filePath(file));
        }
    }
    std::unique_ptr<QMimeData> data(Urls(urls));
    if (files.isEmpty()) {
        data->setText(dir_.filePath("given.tvu"));
    }
    RecordingForm form(given_);
    form.show();
    const DragResult result = DragAndDrop(form, *data);
    QCOMPARE(result.enterAccepted, taken);
    QCOMPARE(result.dropAccepted, taken);
    const QString expected = taken ? dir_.filePath(files.front()) : given_;
    QCOMPARE(form.SmtE->Caption(), QFileInfo(expected).fileName());
    QCOMPARE(form.OpenDialog->FileName, expected);
    QCOMPARE(form.Logic().FileName(), expected.toStdU16String());
    QVERIFY(form.boxes.empty());
}

void AppDropTest::droppedFileIsUpdatedByTheNextClick() {
    InstallSimulator("timescale=0");
    RecordingForm form(given_, SimulatorOptions());
    QSignalSpy finished(&form, &TSDIAppForm::UpdateFinished);
    form.show();
    std::unique_ptr<QMimeData> data(Urls({QUrl::fromLocalFile(dropped_)}));
    QVERIFY(DragAndDrop(form, *data).dropAccepted);
    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kLong);
    QCOMPARE(finished.at(0).at(0).toInt(), static_cast<int>(UpdateResult::Ok));
    QCOMPARE(form.dialogShown, 0);
    QCOMPARE(sim::Inspect().flash.size(), std::size_t{2000});
}

void AppDropTest::dropIsRefusedWhileAnUpdateRuns() {
    // An erase long enough to drag during it.
    InstallSimulator("timescale=1;erase_ms=1500");
    RecordingForm form(given_, SimulatorOptions());
    QSignalSpy finished(&form, &TSDIAppForm::UpdateFinished);
    form.show();
    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    QVERIFY(form.Logic().UpdateRunning());
    std::unique_ptr<QMimeData> data(Urls({QUrl::fromLocalFile(dropped_)}));
    const DragResult during = DragAndDrop(form, *data);
    QVERIFY(!during.enterAccepted);
    // Even a drop the window system delivers anyway changes nothing.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    QVERIFY(!drop.isAccepted());
    QCOMPARE(form.SmtE->Caption(), QString("given.tvu"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kLong);
    QCOMPARE(sim::Inspect().flash.size(), std::size_t{3000});
    QVERIFY(DragAndDrop(form, *data).dropAccepted);  // taken again once the update has ended
    QCOMPARE(form.SmtE->Caption(), QString("dropped.tvu"));
}

QTEST_MAIN(AppDropTest)
#include "app_drop_test.moc"
