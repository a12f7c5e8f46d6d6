#include "link/d2xx_library.h"

#include <type_traits>
#include <utility>

namespace tolvex {

const char* D2xxLibraryName() {
#if defined(_WIN32)
    return "FTD2XX.DLL";
#elif defined(__APPLE__)
    return "libftd2xx.dylib";
#else
    return "libftd2xx.so";
#endif
}

void D2xxBinding::Release() {
    entryPoints = D2xxEntryPoints{};
    library.Release();
    if (onRelease) {
        // Taken out first so that it runs once, however often Release is called.
        std::function<void()> notify = std::exchange(onRelease, nullptr);
        notify();
    }
}

bool ResolveD2xxEntryPoints(const std::function<DynamicLibrary::Symbol(const char*)>& lookup,
                            D2xxEntryPoints& out, std::string* missing) {
    D2xxEntryPoints resolved;
    // Resolves one name into its field; a missing required name stops the rest.
    const bool all =
        ForEachD2xxEntryPoint(resolved, [&](const D2xxEntryPointName& entry, auto& slot) {
            const DynamicLibrary::Symbol symbol = lookup(entry.name);
            if (symbol == nullptr) {
                if (entry.need == D2xxNeed::Optional) {
                    return true;  // the field stays nullptr: the link does without it
                }
                if (missing != nullptr) {
                    *missing = entry.name;
                }
                return false;
            }
            // Casting from the generic function pointer back to the real signature is how a
            // loader's symbol is meant to be used.
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
            return true;
        });
    if (all) {
        out = resolved;
    }
    return all;
}

D2xxBindResult BindD2xx(D2xxBinding& out, const std::string& libraryName) {
    out.entryPoints = D2xxEntryPoints{};
    out.library.Release();
    out.detail.clear();

    DynamicLibrary library;
    if (!library.Load(libraryName)) {
        out.detail = library.ErrorText();
        return D2xxBindResult::NotFound;
    }
    D2xxEntryPoints entryPoints;
    std::string missing;
    if (!ResolveD2xxEntryPoints([&](const char* name) { return library.Resolve(name); },
                                entryPoints, &missing)) {
        out.detail = missing;
        return D2xxBindResult::MissingEntryPoint;  // `library` is released on the way out
    }
    out.detail = library.LoadedPath();
    out.entryPoints = entryPoints;
    out.library = std::move(library);
    return D2xxBindResult::Ok;
}

}  // namespace tolvex
