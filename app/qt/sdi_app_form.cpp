#include "app/qt/sdi_app_form.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QMimeData>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/accessibility.h"
#include "app/form_design.h"
#include "app/form_texts.h"
#include "app/qt/stop_signals.h"

// The pictures are compiled into this static library; a static library's resources must be
// registered by hand, and Q_INIT_RESOURCE only works outside a namespace.
static void RegisterPictures() {
    Q_INIT_RESOURCE(app);
}

namespace tolvex::app {
namespace {

void EnsurePictures() {
    static const bool registered = (RegisterPictures(), true);
    (void)registered;
}

QString Text(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The form's face where it is installed; otherwise the closest sans-serif face the system has
// (DejaVu Sans descends from the Verdana-like Bitstream Vera).
QFont FormFont(int pixelSize, bool bold = false, bool italic = false) {
    QFont font;
    font.setFamilies({Text(kFontFace), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

QColor ColourOf(Shade shade) {
    switch (shade) {
        case Shade::Window:
            return Qt::white;
        case Shade::FormColour:
        case Shade::WindowText:
        case Shade::BtnText:
            return Qt::black;
        case Shade::BtnFace:
            break;
    }
    return QGuiApplication::palette().color(QPalette::Button);
}

Qt::Alignment AlignmentOf(Align align) {
    switch (align) {
        case Align::Left:
            return Qt::AlignLeft | Qt::AlignTop;
        case Align::Centre:
            return Qt::AlignHCenter | Qt::AlignTop;
        case Align::Right:
            break;
    }
    return Qt::AlignRight | Qt::AlignTop;
}

// Name, place, font, colours and visibility as designed. A text drawn on its own ground
// (not the form's) is opaque.
template <typename Widget>
Widget* Placed(Widget* widget, const Component& design) {
    widget->setObjectName(
        QString::fromLatin1(design.name.data(), static_cast<qsizetype>(design.name.size())));
    const Bounds& b = design.bounds;
    widget->setGeometry(b.left, b.top, b.width, b.height);
    if (design.fontHeight != 0) {
        widget->setFont(FormFont(design.fontHeight, design.bold, design.italic));
    }
    if (design.kind == ComponentKind::Label || design.kind == ComponentKind::StaticText) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, ColourOf(design.text));
        palette.setColor(QPalette::Window, ColourOf(design.background));
        widget->setPalette(palette);
        widget->setAutoFillBackground(design.background != Shade::FormColour);
    }
    widget->setVisible(design.visibleAtStart);
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const Component& design) {
    auto* label = new QLabel(Text(design.designText), parent);
    label->setAlignment(AlignmentOf(design.align));
    label->setTextFormat(Qt::PlainText);
    Placed(label, design);
    if (design.autoSize) {
        const QSize hint = label->sizeHint();
        label->resize(std::max(design.bounds.width, hint.width()),
                      std::max(design.bounds.height, hint.height()));
    }
    return label;
}

// The form as screen readers know it: a window (a frame on AT-SPI) named by its caption. Qt
// takes a top-level widget of a class of its own for a mere client area.
QAccessibleInterface* FormAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(TSDIAppForm::staticMetaObject.className()) &&
        object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    }
    return nullptr;
}

// The items of a drag as the window logic takes them: each URL's local path, empty for one
// that is not a local file.
std::vector<std::u16string> DroppedItems(const QMimeData* data) {
    std::vector<std::u16string> items;
    for (const QUrl& url : data->urls()) {
        items.push_back(url.isLocalFile() ? url.toLocalFile().toStdU16String() : u"");
    }
    return items;
}

}  // namespace

QIcon ApplicationIcon() {
    EnsurePictures();
    QIcon icon;
    for (const char* file :
         {":/tolvex/icon-16.png", ":/tolvex/icon-32.png", ":/tolvex/icon-54.png"}) {
        icon.addFile(QString::fromLatin1(file));
    }
    return icon;
}

TSDIAppForm::TSDIAppForm(const QString& fileName, UpdateOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    EnsurePictures();
    setObjectName(QStringLiteral("SDIAppForm"));
    // The caption exactly: no application name is appended (see main.cpp).
    setWindowTitle(Text(kWindowCaption));
    setWindowIcon(ApplicationIcon());
    setFont(FormFont(kFormFontHeight));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColourOf(Shade::FormColour));
    setPalette(palette);
    setAutoFillBackground(true);
    // Fixed single border: the size cannot change, so the minimum size is met.
    setFixedSize(kClientWidth, kClientHeight);

    OpenDialog = new TOpenDialog(this);
    OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
    Sending = MakeLabel(this, SendingDesign);
    Label1 = MakeLabel(this, Label1Design);
    SmtE = Placed(new TStaticText(this, kSmtEMaxWidth, kClientWidth - SmtEDesign.bounds.left),
                  SmtEDesign);
    SmtE->SetCaption(Text(SmtEDesign.designText));
    Bevel2 = Placed(new TBevel(this), Bevel2Design);
    ToTheEnd = MakeLabel(this, ToTheEndDesign);
    Image1 = Placed(new QLabel(this), Image1Design);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(QPixmap(QStringLiteral(":/tolvex/logo.png")));
    Label2 = MakeLabel(this, Label2Design);
    SpeedButton1 = Placed(new TSpeedButton(this), SpeedButton1Design);
    SpeedButton1->setText(Text(SpeedButton1Design.designText));
    SpeedButton1->setPalette(QGuiApplication::palette());  // a standard button face
    SpeedButton1->SetGlyph(QPixmap(QStringLiteral(":/tolvex/button.png")));

    // The command line's file, if any; its name part replaces the design text.
    logic_ = std::make_unique<WindowLogic>(*this, fileName.toStdU16String(), std::move(options));
    OpenDialog->FileName = fileName;
    ShowFileName(logic_->ShownName());
    connect(SpeedButton1, &QAbstractButton::clicked, this, &TSDIAppForm::FileSave1Execute);
    setAcceptDrops(true);
    DescribeForScreenReaders();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->geometry()));
    }
}

TSDIAppForm::~TSDIAppForm() {
    // Before any component goes: the worker must not be able to wake a dying window.
    logic_->WindowClosed();
}

void TSDIAppForm::ShowFileName(std::u16string_view namePart) {
    SmtE->SetCaption(Text(namePart));
}

void TSDIAppForm::SetButtonEnabled(bool enabled) {
    SpeedButton1->setEnabled(enabled);
}

void TSDIAppForm::SetStatusText(std::u16string_view text) {
    Sending->setText(Text(text));
}

void TSDIAppForm::SetStatusVisible(bool visible) {
    Sending->setVisible(visible);
}

void TSDIAppForm::SetEstimateText(std::u16string_view text) {
    ToTheEnd->setText(Text(text));
}

void TSDIAppForm::SetEstimateVisible(bool visible) {
    ToTheEnd->setVisible(visible);
}

void TSDIAppForm::ShowBox(BoxKind kind, std::u16string_view caption, std::u16string_view text) {
    QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::Information,
                    Text(caption), Text(text), QMessageBox::Ok, this);
    // Shown over the window (its transient) but not modal: Qt drops a window manager's close
    // of a window that a modal one blocks, and closing the window must take the box with it
    // (closeEvent). Nothing else on the window answers meanwhile: a box comes only during an
    // update, while the button is disabled.
    box.setWindowModality(Qt::NonModal);
    QEventLoop untilDismissed;
    connect(&box, &QDialog::finished, &untilDismissed, &QEventLoop::quit);
    openBox_ = &box;
    box.show();
    untilDismissed.exec();
    openBox_ = nullptr;
}

bool TSDIAppForm::ExecuteOpenDialog(std::u16string_view title, std::u16string_view filter,
                                    std::u16string& fileName) {
    OpenDialog->Title = Text(title);
    OpenDialog->Filter = Text(filter);
    OpenDialog->FileName = QString::fromStdU16String(fileName);
    if (!OpenDialog->Execute(this)) {
        return false;
    }
    fileName = OpenDialog->FileName.toStdU16String();
    return true;
}

void TSDIAppForm::WakeUiThread() {
    // Queued to this object: dropped with it, should it go before the event is handled. Called
    // by name, so that the queued call is Qt's own object, made and read inside Qt: a functor
    // would be ours, written on the worker and read on the UI thread across the lock of Qt's
    // event queue, which ThreadSanitizer cannot see in Debian's Qt. What crosses the threads
    // of ours is the bridge's queue alone, under its own mutex.
    QMetaObject::invokeMethod(this, "RunPendingOnUi", Qt::QueuedConnection);
}

void TSDIAppForm::RunPendingOnUi() {
    logic_->RunPending();
}

void TSDIAppForm::UpdateEnded(UpdateResult result) {
    emit UpdateFinished(static_cast<int>(result));
}

void TSDIAppForm::SetTaskbarProgress(const TaskbarProgress& progress) {
    if (launcher_) {
        launcher_->Show(progress);
    }
}

void TSDIAppForm::closeEvent(QCloseEvent* event) {
    // Closing ends the program even during an update; a box still open goes with the window,
    // counting as dismissed. The update's progress leaves the launcher with the window.
    logic_->WindowClosed();
    if (launcher_) {
        launcher_->Clear();
    }
    if (QMessageBox* box = openBox_.data()) {
        box->done(QMessageBox::Ok);
    }
    QWidget::closeEvent(event);
}

void TSDIAppForm::DescribeForScreenReaders() {
    static const bool factoryInstalled = (QAccessible::installFactory(FormAccessible), true);
    (void)factoryInstalled;
    // Names: the button's caption without its accelerator mark (Alt+U is its shortcut); SmtE
    // names the whole file name (TStaticText), the labels their texts, which Qt announces as
    // they change. Label1 labels SmtE.
    SpeedButton1->setAccessibleName(Text(WithoutAccelerator(SpeedButton1Design.designText)));
    Label1->setBuddy(SmtE);
    for (QWidget* widget : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        widget->setAccessibleDescription(
            Text(AccessibleDescription(widget->objectName().toStdString())));
    }
}

void TSDIAppForm::dragEnterEvent(QDragEnterEvent* event) {
    if (logic_->TakesDrop(DroppedItems(event->mimeData()))) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TSDIAppForm::dropEvent(QDropEvent* event) {
    if (logic_->FilesDropped(DroppedItems(event->mimeData()))) {
        OpenDialog->FileName = QString::fromStdU16String(logic_->FileName());
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

int RunApplication(TSDIAppForm& form) {
    // A stop signal closes the window as the user would, whatever is open: a box goes with the
    // window (closeEvent), the update stops and is released. The window being the last, the
    // application quits, which also ends the event loop of a file dialog still open.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::Requested, &form, &QWidget::close);
    form.show();
    const int code = QApplication::exec();
    return EndAfterEventLoop(form.Logic(), StopSignals::ExitCode(code));
}

}  // namespace tolvex::app
