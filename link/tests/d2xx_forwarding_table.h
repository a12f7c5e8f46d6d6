// The driver's fourteen entry points for a stand-in object in tests. D2xxEntryPoints holds
// plain function pointers, so a table cannot carry an object: each entry forwards its call to
// the object `Current` returns at the time of the call, which must have a member function of
// the same name and arguments for each entry (CreateFile, CloseHandle, ..., PurgeComm).
// Used by the scriptable fake (link/tests/fake_d2xx.h) and the fuzz device
// (tests/fuzz/fuzz_device.h).
#pragma once

#include "link/d2xx.h"

namespace tolvex::testing {

template <typename StandIn, StandIn& (*Current)()>
class D2xxForwardingTable {
  public:
    // The same table object on every call, for the life of the process.
    static const D2xxEntryPoints& Get() {
        static const D2xxEntryPoints table = [] {
            D2xxEntryPoints t;
            t.FT_W32_CreateFile = &CreateFile;
            t.FT_W32_CloseHandle = &CloseHandle;
            t.FT_W32_SetCommState = &SetCommState;
            t.FT_W32_WriteFile = &WriteFile;
            t.FT_W32_ReadFile = &ReadFile;
            t.FT_W32_WaitCommEvent = &WaitCommEvent;
            t.FT_W32_SetupComm = &SetupComm;
            t.FT_ListDevices = &ListDevices;
            t.FT_W32_GetCommState = &GetCommState;
            t.FT_W32_SetCommMask = &SetCommMask;
            t.FT_W32_GetLastError = &GetLastError;
            t.FT_W32_GetOverlappedResult = &GetOverlappedResult;
            t.FT_W32_SetCommTimeouts = &SetCommTimeouts;
            t.FT_W32_PurgeComm = &PurgeComm;
            return t;
        }();
        return table;
    }

  private:
    static D2xxHandle TOLVEX_D2XX_CALL CreateFile(const char* name, D2xxDword access,
                                                  D2xxDword share, void* security,
                                                  D2xxDword creation, D2xxDword flags,
                                                  void* templateFile) {
        return Current().CreateFile(name, access, share, security, creation, flags, templateFile);
    }
    static D2xxBool TOLVEX_D2XX_CALL CloseHandle(D2xxHandle handle) {
        return Current().CloseHandle(handle);
    }
    static D2xxBool TOLVEX_D2XX_CALL SetCommState(D2xxHandle handle, D2xxDcb* dcb) {
        return Current().SetCommState(handle, dcb);
    }
    static D2xxBool TOLVEX_D2XX_CALL WriteFile(D2xxHandle handle, void* buffer, D2xxDword count,
                                               D2xxDword* written, D2xxOverlapped* overlapped) {
        return Current().WriteFile(handle, buffer, count, written, overlapped);
    }
    static D2xxBool TOLVEX_D2XX_CALL ReadFile(D2xxHandle handle, void* buffer, D2xxDword count,
                                              D2xxDword* read, D2xxOverlapped* overlapped) {
        return Current().ReadFile(handle, buffer, count, read, overlapped);
    }
    static D2xxBool TOLVEX_D2XX_CALL WaitCommEvent(D2xxHandle handle, D2xxDword* event,
                                                   D2xxOverlapped* overlapped) {
        return Current().WaitCommEvent(handle, event, overlapped);
    }
    static D2xxBool TOLVEX_D2XX_CALL SetupComm(D2xxHandle handle, D2xxDword readQueue,
                                               D2xxDword writeQueue) {
        return Current().SetupComm(handle, readQueue, writeQueue);
    }
    static D2xxStatus TOLVEX_D2XX_CALL ListDevices(void* arg1, void* arg2, D2xxDword flags) {
        return Current().ListDevices(arg1, arg2, flags);
    }
    static D2xxBool TOLVEX_D2XX_CALL GetCommState(D2xxHandle handle, D2xxDcb* dcb) {
        return Current().GetCommState(handle, dcb);
    }
    static D2xxBool TOLVEX_D2XX_CALL SetCommMask(D2xxHandle handle, D2xxDword mask) {
        return Current().SetCommMask(handle, mask);
    }
    static D2xxDword TOLVEX_D2XX_CALL GetLastError(D2xxHandle handle) {
        return Current().GetLastError(handle);
    }
    static D2xxBool TOLVEX_D2XX_CALL GetOverlappedResult(D2xxHandle handle,
                                                         D2xxOverlapped* overlapped,
                                                         D2xxDword* transferred, D2xxBool wait) {
        return Current().GetOverlappedResult(handle, overlapped, transferred, wait);
    }
    static D2xxBool TOLVEX_D2XX_CALL SetCommTimeouts(D2xxHandle handle, D2xxTimeouts* timeouts) {
        return Current().SetCommTimeouts(handle, timeouts);
    }
    static D2xxBool TOLVEX_D2XX_CALL PurgeComm(D2xxHandle handle, D2xxDword mask) {
        return Current().PurgeComm(handle, mask);
    }
};

}  // namespace tolvex::testing
