// The window's command line: the update file stays the first argument that is not an option,
// and --port names the serial port the update goes through.
#include <QTest>

#include "app/window_arguments.h"

using tolvex::DeviceSelector;
using tolvex::app::ParseWindowArguments;
using tolvex::app::WindowArguments;

class AppArgumentsTest : public QObject {
    Q_OBJECT
  private slots:
    void arguments_data();
    void arguments();
};

void AppArgumentsTest::arguments_data() {
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("port");  // empty: the first device

    const QString program = QStringLiteral("tolvex-update");
    QTest::newRow("nothing") << QStringList{program} << QString() << QString();
    QTest::newRow("file only") << QStringList{program, "a.tvu"} << "a.tvu" << QString();
    QTest::newRow("port first") << QStringList{program, "--port", "/dev/ttyUSB1", "a.tvu"}
                                << "a.tvu"
                                << "/dev/ttyUSB1";
    QTest::newRow("port after the file")
        << QStringList{program, "a.tvu", "--port", "/dev/ttyUSB1"} << "a.tvu"
        << "/dev/ttyUSB1";
    QTest::newRow("port with =") << QStringList{program, "--port=/dev/ttyUSB2", "b.tvu"} << "b.tvu"
                                 << "/dev/ttyUSB2";
    QTest::newRow("port without a path")
        << QStringList{program, "a.tvu", "--port"} << "a.tvu" << QString();
    QTest::newRow("port only") << QStringList{program, "--port", "/dev/ttyUSB0"} << QString()
                               << "/dev/ttyUSB0";
    QTest::newRow("second file ignored")
        << QStringList{program, "a.tvu", "b.tvu"} << "a.tvu" << QString();
}

void AppArgumentsTest::arguments() {
    QFETCH(QStringList, given);
    QFETCH(QString, file);
    QFETCH(QString, port);
    const WindowArguments parsed = ParseWindowArguments(given);
    QCOMPARE(parsed.fileName, file);
    if (port.isEmpty()) {
        QCOMPARE(parsed.device.kind, DeviceSelector::Kind::First);
    } else {
        QCOMPARE(parsed.device.kind, DeviceSelector::Kind::Port);
        QCOMPARE(QString::fromStdString(parsed.device.text), port);
    }
}

QTEST_MAIN(AppArgumentsTest)
#include "app_arguments_test.moc"
