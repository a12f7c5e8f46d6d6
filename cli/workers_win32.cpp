#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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

// What the reader threads hand to the thread that called RunWorkers.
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
    Message Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !messages_.empty(); });
        Message message = std::move(messages_.front());
        messages_.pop_front();
        return message;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Message> messages_;
};

// Reads one worker's pipe to its end, then waits for the worker and collects its exit code.
void ReadWorker(Mailbox& box, std::size_t worker, HANDLE pipe, HANDLE process) {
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
    DWORD code = 0;
    WorkerEnd end;
    if (GetExitCodeProcess(process, &code) != 0) {
        end.exited = true;
        end.code = static_cast<int>(code);
    } else {
        end.detail = ErrorText(GetLastError());
    }
    CloseHandle(process);
    box.Post(Message{worker, true, {}, end});
}

}  // namespace

void RunWorkers(const std::string& program, const std::vector<std::vector<std::string>>& argLists,
                WorkerListener& listener) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);
    const std::wstring application = WideOfUtf8(program);
    Mailbox box;
    std::vector<std::thread> readers;
    std::size_t running = 0;
    for (std::size_t i = 0; i < argLists.size(); ++i) {
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        if (CreatePipe(&readEnd, &writeEnd, nullptr, 0) == 0) {
            listener.OnWorkerEnded(i,
                                   WorkerEnd{false, false, 0, 0, ErrorText(GetLastError()), false});
            continue;
        }
        // Only this worker's write end is inheritable, and only while it starts: the workers
        // start one after the other, so none holds another's pipe open.
        SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        std::wstring commandLine = Quoted(application);
        for (const std::string& arg : argLists[i]) {
            commandLine += L" " + Quoted(WideOfUtf8(arg));
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nul;
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
        PROCESS_INFORMATION process{};
        // Same console, same process group: Ctrl-C, Ctrl-Break and closing the console reach
        // every worker directly, once.
        const BOOL started = CreateProcessW(application.c_str(), commandLine.data(), nullptr,
                                            nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
        const DWORD error = GetLastError();
        CloseHandle(writeEnd);  // the worker's copy is the one that ends the pipe
        if (started == 0) {
            CloseHandle(readEnd);
            listener.OnWorkerEnded(i, WorkerEnd{false, false, 0, 0, ErrorText(error), false});
            continue;
        }
        CloseHandle(process.hThread);
        ++running;
        readers.emplace_back(ReadWorker, std::ref(box), i, readEnd, process.hProcess);
    }
    while (running > 0) {
        Message message = box.Take();
        if (message.ended) {
            --running;
            listener.OnWorkerEnded(message.worker, message.end);
        } else {
            listener.OnWorkerLine(message.worker, message.line);
        }
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    if (nul != INVALID_HANDLE_VALUE) {
        CloseHandle(nul);
    }
}

}  // namespace tolvex::cli
