#include "link/d2xx_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/tests/fake_d2xx.h"
#include "link/tests/stub_driver.h"

namespace tolvex {
namespace {

using testing::FakeD2xx;
using testing::StubAnswer;

// The fake's functions as a name lookup, each name giving its own distinct function.
DynamicLibrary::Symbol FakeSymbol(const char* name) {
    DynamicLibrary::Symbol found = nullptr;
    ForEachD2xxEntryPoint(FakeD2xx::Table(), [&](const D2xxEntryPointName& entry, auto function) {
        if (std::strcmp(entry.name, name) == 0) {
            found = reinterpret_cast<DynamicLibrary::Symbol>(function);
        }
        return true;
    });
    return found;
}

std::vector<std::string> NamesUpTo(std::size_t last) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i <= last; ++i) {
        names.emplace_back(kD2xxEntryPoints[i].name);
    }
    return names;
}

// Indexes into the table of the required, or the optional, entry points.
std::vector<std::size_t> IndexesOf(D2xxNeed need) {
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < kD2xxEntryPoints.size(); ++i) {
        if (kD2xxEntryPoints[i].need == need) {
            indexes.push_back(i);
        }
    }
    return indexes;
}

std::string EntryName(const ::testing::TestParamInfo<std::size_t>& param) {
    return kD2xxEntryPoints[param.param].name;
}

// --- Resolving the names -----------------------------------------------------------------------

TEST(ResolveEntryPoints, EveryNameLandsInItsOwnFieldInListedOrder) {
    std::vector<std::string> asked;
    D2xxEntryPoints out;
    std::string missing = "untouched";
    ASSERT_TRUE(ResolveD2xxEntryPoints(
        [&](const char* name) {
            asked.emplace_back(name);
            return FakeSymbol(name);
        },
        out, &missing));
    EXPECT_TRUE(out == FakeD2xx::Table());
    EXPECT_EQ(asked, NamesUpTo(kD2xxEntryPoints.size() - 1));
    EXPECT_EQ(missing, "untouched");
}

TEST(ResolveEntryPoints, TheFourteenRequiredNamesComeFirstInTheirOrder) {
    EXPECT_EQ(
        NamesUpTo(kD2xxRequiredCount - 1),
        (std::vector<std::string>{
            "FT_W32_CreateFile", "FT_W32_CloseHandle", "FT_W32_SetCommState", "FT_W32_WriteFile",
            "FT_W32_ReadFile", "FT_W32_WaitCommEvent", "FT_W32_SetupComm", "FT_ListDevices",
            "FT_W32_GetCommState", "FT_W32_SetCommMask", "FT_W32_GetLastError",
            "FT_W32_GetOverlappedResult", "FT_W32_SetCommTimeouts", "FT_W32_PurgeComm"}));
}

class MissingRequiredName : public ::testing::TestWithParam<std::size_t> {};

// A library lacking any one required name is refused, naming it, and nothing after it is
// asked for.
TEST_P(MissingRequiredName, StopsAtTheMissingName) {
    const std::string absent = kD2xxEntryPoints[GetParam()].name;
    std::vector<std::string> asked;
    D2xxEntryPoints out;
    std::string missing;
    EXPECT_FALSE(ResolveD2xxEntryPoints(
        [&](const char* name) {
            asked.emplace_back(name);
            return absent == name ? nullptr : FakeSymbol(name);
        },
        out, &missing));
    EXPECT_EQ(missing, absent);
    EXPECT_EQ(asked, NamesUpTo(GetParam()));
    // Nothing half-resolved is handed out.
    EXPECT_TRUE(out == D2xxEntryPoints{});
}

INSTANTIATE_TEST_SUITE_P(EachOfTheFourteen, MissingRequiredName,
                         ::testing::ValuesIn(IndexesOf(D2xxNeed::Required)), EntryName);

class MissingOptionalName : public ::testing::TestWithParam<std::size_t> {};

// A library lacking an optional name binds; only that field stays empty.
TEST_P(MissingOptionalName, BindsWithoutIt) {
    const std::string absent = kD2xxEntryPoints[GetParam()].name;
    D2xxEntryPoints out;
    std::string missing = "untouched";
    ASSERT_TRUE(ResolveD2xxEntryPoints(
        [&](const char* name) { return absent == name ? nullptr : FakeSymbol(name); }, out,
        &missing));
    EXPECT_EQ(missing, "untouched");
    ForEachD2xxEntryPoint(out, [&](const D2xxEntryPointName& entry, auto function) {
        EXPECT_EQ(function == nullptr, absent == entry.name) << entry.name;
        return true;
    });
}

INSTANTIATE_TEST_SUITE_P(EachOptional, MissingOptionalName,
                         ::testing::ValuesIn(IndexesOf(D2xxNeed::Optional)), EntryName);

// --- Loading through the system loader ------------------------------------------------------

TEST(BindD2xx, PlatformLibraryName) {
#if defined(_WIN32)
    EXPECT_STREQ(D2xxLibraryName(), "FTD2XX.DLL");
#elif defined(__APPLE__)
    EXPECT_STREQ(D2xxLibraryName(), "libftd2xx.dylib");
#else
    EXPECT_STREQ(D2xxLibraryName(), "libftd2xx.so");
#endif
}

struct AbsentLibrary {
    const char* name;
    std::string library;
    // What the text must say besides the name; nullptr: no search, so no places.
    const char* looked;
};

class AbsentLibraryText : public ::testing::TestWithParam<AbsentLibrary> {};

// A driver that does not load is reported by the name asked for, the loader's words and, for a
// bare name, where this system's loader looked for it, so that a user who installed it
// elsewhere can see why it was not found.
TEST_P(AbsentLibraryText, NamesTheLibraryAndWhereTheLoaderLooked) {
    const AbsentLibrary& c = GetParam();
    D2xxBinding binding;
    EXPECT_EQ(BindD2xx(binding, c.library), D2xxBindResult::NotFound);
    EXPECT_EQ(binding.detail.rfind(c.library + ": ", 0), 0u) << binding.detail;
    if (c.looked != nullptr) {
        EXPECT_NE(binding.detail.find(c.looked), std::string::npos) << binding.detail;
    } else {
        EXPECT_EQ(binding.detail.find("looked for in"), std::string::npos) << binding.detail;
    }
    EXPECT_FALSE(binding.library.IsLoaded());
    EXPECT_EQ(binding.entryPoints.FT_ListDevices, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AbsentLibraryText,
    ::testing::Values(
#if defined(_WIN32)
        AbsentLibrary{"BareName", "tolvex-no-such-driver-library.dll",
                      "; looked for in the program's folder ("},
        AbsentLibrary{"SystemFolder", "tolvex-no-such-driver-library.dll",
                      ") and the system folder ("},
        AbsentLibrary{"Path", "C:\\tolvex-no-such-folder\\tolvex-no-such-driver-library.dll",
                      nullptr}
#else
        AbsentLibrary{"BareName", "tolvex-no-such-driver-library.so", "; looked for in "},
        AbsentLibrary{"Path", "/tolvex-no-such-folder/tolvex-no-such-driver-library.so", nullptr}
#endif
        ),
    [](const ::testing::TestParamInfo<AbsentLibrary>& param) { return param.param.name; });

TEST(BindD2xx, LibraryWithoutTheNamesIsMissingTheFirstOne) {
    // The test program's own loader library loads everywhere and exports none of the names.
    D2xxBinding binding;
    EXPECT_EQ(BindD2xx(binding, TOLVEX_TEST_UNRELATED_LIBRARY), D2xxBindResult::MissingEntryPoint);
    EXPECT_EQ(binding.detail, "FT_W32_CreateFile");
    EXPECT_FALSE(binding.library.IsLoaded());
    EXPECT_TRUE(binding.entryPoints == D2xxEntryPoints{});
}

TEST(BindD2xx, CompleteLibraryBindsAndReportsItsPath) {
    D2xxBinding binding;
    ASSERT_EQ(BindD2xx(binding, TOLVEX_TEST_STUB_DRIVER), D2xxBindResult::Ok) << binding.detail;
    EXPECT_TRUE(binding.library.IsLoaded());
    EXPECT_NE(binding.detail.find("stub_driver"), std::string::npos) << binding.detail;
    // The resolved functions are the library's own, each in its own field.
    const D2xxEntryPoints& ft = binding.entryPoints;
    ASSERT_NE(ft.FT_ListDevices, nullptr);
    EXPECT_EQ(ft.FT_ListDevices(nullptr, nullptr, 0), StubAnswer("FT_ListDevices"));
    ASSERT_NE(ft.FT_W32_GetLastError, nullptr);
    EXPECT_EQ(ft.FT_W32_GetLastError(nullptr), StubAnswer("FT_W32_GetLastError"));
    ASSERT_NE(ft.FT_SetLatencyTimer, nullptr);
    EXPECT_EQ(ft.FT_SetLatencyTimer(nullptr, 1), StubAnswer("FT_SetLatencyTimer"));
}

TEST(BindD2xx, ReleaseUnloadsThenNotifiesOnce) {
    int notified = 0;
    {
        D2xxBinding binding;
        ASSERT_EQ(BindD2xx(binding, TOLVEX_TEST_STUB_DRIVER), D2xxBindResult::Ok);
        binding.onRelease = [&] {
            EXPECT_FALSE(binding.library.IsLoaded());
            ++notified;
        };
        binding.Release();
        EXPECT_EQ(notified, 1);
        EXPECT_EQ(binding.entryPoints.FT_ListDevices, nullptr);
        binding.Release();
    }  // and the destructor
    EXPECT_EQ(notified, 1);
}

TEST(BindD2xx, MovedBindingReleasesOnce) {
    int notified = 0;
    {
        D2xxBinding first;
        ASSERT_EQ(BindD2xx(first, TOLVEX_TEST_STUB_DRIVER), D2xxBindResult::Ok);
        first.onRelease = [&] { ++notified; };
        D2xxBinding second(std::move(first));
        EXPECT_TRUE(second.library.IsLoaded());
        EXPECT_FALSE(first.library.IsLoaded());  // NOLINT(bugprone-use-after-move)
    }
    EXPECT_EQ(notified, 1);
}

// --- The library owner ---------------------------------------------------------------------

TEST(DynamicLibrary, ResolveReportsWhatIsMissing) {
    DynamicLibrary library;
    EXPECT_EQ(library.Resolve("FT_ListDevices"), nullptr);
    EXPECT_FALSE(library.ErrorText().empty());

    ASSERT_TRUE(library.Load(TOLVEX_TEST_STUB_DRIVER)) << library.ErrorText();
    EXPECT_NE(library.Resolve("FT_ListDevices"), nullptr);
    EXPECT_EQ(library.Resolve("FT_NoSuchFunction"), nullptr);
    EXPECT_FALSE(library.ErrorText().empty());
}

TEST(DynamicLibrary, MoveTransfersOwnershipAndReleaseIsIdempotent) {
    DynamicLibrary first;
    ASSERT_TRUE(first.Load(TOLVEX_TEST_STUB_DRIVER));
    EXPECT_FALSE(first.LoadedPath().empty());

    DynamicLibrary second(std::move(first));
    EXPECT_FALSE(first.IsLoaded());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(second.IsLoaded());

    DynamicLibrary third;
    third = std::move(second);
    EXPECT_TRUE(third.IsLoaded());
    EXPECT_NE(third.Resolve("FT_W32_PurgeComm"), nullptr);

    third.Release();
    third.Release();
    EXPECT_FALSE(third.IsLoaded());
    EXPECT_TRUE(third.LoadedPath().empty());
}

}  // namespace
}  // namespace tolvex
