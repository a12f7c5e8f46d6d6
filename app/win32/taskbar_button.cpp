#include "app/win32/taskbar_button.h"

#include <objbase.h>

#include <utility>

namespace tolvex::app::win32 {
namespace {

// CLSID_TaskbarList and IID_ITaskbarList3, as Microsoft documents them.
constexpr GUID kClsidTaskbarList = {
    0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
constexpr GUID kIidTaskbarList3 = {
    0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};

TaskbarList3* ShellTaskbarList() {
    void* made = nullptr;
    if (FAILED(CoCreateInstance(kClsidTaskbarList, nullptr, CLSCTX_INPROC_SERVER, kIidTaskbarList3,
                                &made)) ||
        made == nullptr) {
        return nullptr;
    }
    auto* list = static_cast<TaskbarList3*>(made);
    if (FAILED(list->HrInit())) {
        list->Release();
        return nullptr;
    }
    return list;
}

}  // namespace

TaskbarButton::TaskbarButton(TaskbarListFactory create) : create_(std::move(create)) {
    if (!create_) {
        // An apartment of the UI thread's own; one that is there already (S_FALSE) or of the
        // other kind (a failure) is used as it is.
        comEntered_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        create_ = ShellTaskbarList;
    }
}

TaskbarButton::~TaskbarButton() {
    ReleaseList();
    if (comEntered_) {
        CoUninitialize();
    }
}

UINT TaskbarButton::CreatedMessage() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
    return message;
}

void TaskbarButton::ButtonCreated(HWND window) {
    ReleaseList();
    window_ = window;
    list_ = create_();
    Apply();
}

void TaskbarButton::Show(const TaskbarProgress& progress) {
    const bool stateChanged = progress.state != progress_.state;
    progress_ = progress;
    if (list_ == nullptr) {
        return;
    }
    if (stateChanged) {
        Apply();
    } else if (progress.state == TaskbarProgress::State::Normal) {
        list_->SetProgressValue(window_, progress.percent, 100);
    }
}

void TaskbarButton::Apply() {
    if (list_ == nullptr) {
        return;
    }
    using State = TaskbarProgress::State;
    switch (progress_.state) {
        case State::None:
            list_->SetProgressState(window_, kTbpfNoProgress);
            break;
        case State::Indeterminate:
            list_->SetProgressState(window_, kTbpfIndeterminate);
            break;
        case State::Normal:
            list_->SetProgressState(window_, kTbpfNormal);
            list_->SetProgressValue(window_, progress_.percent, 100);
            break;
        case State::Error:
            // Red at the point the transfer reached (a failure before it: a bar of the
            // taskbar's own choosing).
            list_->SetProgressState(window_, kTbpfError);
            break;
    }
}

void TaskbarButton::ReleaseList() {
    if (list_ != nullptr) {
        list_->Release();
        list_ = nullptr;
    }
}

}  // namespace tolvex::app::win32
