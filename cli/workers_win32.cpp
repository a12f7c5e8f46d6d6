#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/stop_forwarding_win32.h"
#include "cli/workers.h"
#include "os/wide_win32.h"

namespace tolvex::cli {

namespace {

// One argument of a command line as CommandLineToArgvW, and so the worker, splits it again:
// quoted when needed, with backslashes doubled only before a quote.
std::wstring Quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring quoted = L"\"";
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted.push_back(*it);
    }
    quoted.push_back(L'"');
    return quoted;
}

std::string ErrorText(DWORD error) {
    return "Windows error " + std::to_string(error);
}

// What the reader threads hand to the thread that waits on the pool.
struct Message {
    std::size_t worker = 0;
    bool ended = false;
    std::string line;
    WorkerEnd end;
};

class Mailbox {
  public:
    void Post(Message message) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(std::move(message));
        }
        ready_.notify_one();
    }
    // The next message, waiting for one at most `timeout` (none: no limit).
    std::optional<Message> Take(std::optional<std::chrono::milliseconds> timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto any = [this] { return !messages_.empty(); };
        if (!timeout) {
            ready_.wait(lock, any);
        } else if (!ready_.wait_for(lock, *timeout, any)) {
            return std::nullopt;
        }
        Message message = std::move(messages_.front());
        messages_.pop_front();
        return message;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Message> messages_;
};

// A worker that ended at a Ctrl-Break before it could catch one.
constexpr DWORD kStatusControlCExit = 0xC000013AUL;

// Reads one worker's pipe to its end, then waits for the worker and collects its exit code.
void ReadWorker(Mailbox& box, std::size_t worker, HANDLE pipe, HANDLE process, DWORD group) {
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
        pending.append(buffer, got);
        std::size_t start = 0;
        for (std::size_t end = pending.find('\n'); end != std::string::npos;
             end = pending.find('\n', start)) {
            box.Post(Message{worker, false, pending.substr(start, end - start), {}});
            start = end + 1;
        }
        pending.erase(0, start);
    }
    if (!pending.empty()) {
        box.Post(Message{worker, false, pending, {}});
    }
    CloseHandle(pipe);
    WaitForSingleObject(process, INFINITE);
    // Given up while the process handle still holds its id, which no other process can then
    // have.
    RemoveStopTarget(group);
    DWORD code = 0;
    WorkerEnd end;
    if (GetExitCodeProcess(process, &code) != 0) {
        end.exited = true;
        end.code = static_cast<int>(code);
        end.byStopSignal = code == kStatusControlCExit;
    } else {
        end.detail = ErrorText(GetLastError());
    }
    CloseHandle(process);
    box.Post(Message{worker, true, {}, end});
}

}  // namespace

struct WorkerPool::State {
    std::wstring application;
    HANDLE nul = INVALID_HANDLE_VALUE;
    Mailbox box;
    std::map<std::size_t, std::thread> readers;  // the running workers' readers
    std::size_t next = 0;
    std::size_t running = 0;  // started (or failed to) and not yet told as ended
    std::chrono::steady_clock::time_point toldAt{};  // when Wait last told anything
};

WorkerPool::WorkerPool(std::string program) : state_(std::make_unique<State>()) {
    state_->application = WideOfUtf8(program);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    state_->nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, 0, nullptr);
}

WorkerPool::~WorkerPool() {
    while (state_->running > 0) {
        const std::optional<Message> message = state_->box.Take(std::nullopt);
        if (message && message->ended) {
            --state_->running;
            if (auto it = state_->readers.find(message->worker); it != state_->readers.end()) {
                it->second.join();
                state_->readers.erase(it);
            }
        }
    }
    if (state_->nul != INVALID_HANDLE_VALUE) {
        CloseHandle(state_->nul);
    }
}

std::size_t WorkerPool::Running() const {
    return state_->running;
}

std::size_t WorkerPool::Start(const std::vector<std::vector<std::string>>& argLists) {
    State& state = *state_;
    const std::size_t first = state.next;
    for (const std::vector<std::string>& args : argLists) {
        const std::size_t number = state.next++;
        ++state.running;
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        if (CreatePipe(&readEnd, &writeEnd, nullptr, 0) == 0) {
            state.box.Post(Message{
                number, true, {}, WorkerEnd{false, false, 0, 0, ErrorText(GetLastError()), false}});
            continue;
        }
        // Only this worker's write end is inheritable, and only while it starts: the workers
        // start one after the other, so none holds another's pipe open.
        SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        std::wstring commandLine = Quoted(state.application);
        for (const std::string& arg : args) {
            commandLine += L" " + Quoted(WideOfUtf8(arg));
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = state.nul;
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
        PROCESS_INFORMATION process{};
        // The same console, but a process group of its own: the console's Ctrl-C does not
        // reach it, only the Ctrl-Break this process passes on for the request that is the
        // workers' (a station lets the first one leave the boards in flight alone). Closing the
        // console, log-off and shut-down still reach every process on the console.
        const BOOL started =
            CreateProcessW(state.application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                           CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process);
        const DWORD error = GetLastError();
        CloseHandle(writeEnd);  // the worker's copy is the one that ends the pipe
        if (started == 0) {
            CloseHandle(readEnd);
            state.box.Post(
                Message{number, true, {}, WorkerEnd{false, false, 0, 0, ErrorText(error), false}});
            continue;
        }
        CloseHandle(process.hThread);
        AddStopTarget(process.dwProcessId);
        state.readers.emplace(number, std::thread(ReadWorker, std::ref(state.box), number, readEnd,
                                                  process.hProcess, process.dwProcessId));
    }
    return first;
}

void WorkerPool::Wait(WorkerListener& listener, std::optional<std::chrono::milliseconds> timeout) {
    State& state = *state_;
    if (state.running > 0) {
        const auto pause = TakeGatherPause(state.toldAt, timeout);
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
            if (timeout && timeout->count() <= 0) {
                return;
            }
        }
    }
    // The first message waited for, the others that came meanwhile taken at once.
    std::optional<Message> message = state.box.Take(timeout);
    if (message) {
        state.toldAt = std::chrono::steady_clock::now();
    }
    for (; message; message = state.box.Take(std::chrono::milliseconds(0))) {
        if (!message->ended) {
            listener.OnWorkerLine(message->worker, message->line);
            continue;
        }
        --state.running;
        if (auto it = state.readers.find(message->worker); it != state.readers.end()) {
            it->second.join();
            state.readers.erase(it);
        }
        listener.OnWorkerEnded(message->worker, message->end);
    }
}

}  // namespace tolvex::cli
