// UTF-8 and UTF-16 both ways: every character kept, and what an invalid sequence becomes, for
// text that is shown and for a path that is handed to the system.
#include "os/utf16.h"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

TEST(Utf16, Utf8AndBackKeepEveryCharacter) {
    const std::u16string text = u"C:\\Ελληνικά_中文\\ενημέρωση_更新 \U0001F600.tvu";
    const std::string utf8 = Utf8(text);
    EXPECT_EQ(utf8,
              "C:\\\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC_"
              "\xE4\xB8\xAD\xE6\x96\x87\\\xCE\xB5\xCE\xBD\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81"
              "\xCF\x89\xCF\x83\xCE\xB7_\xE6\x9B\xB4\xE6\x96\xB0 \xF0\x9F\x98\x80.tvu");
    EXPECT_EQ(Utf16(utf8), text);
    EXPECT_EQ(StrictUtf16(utf8), text);
}

TEST(Utf16, LoneSurrogatesBecomeReplacementCharacters) {
    EXPECT_EQ(Utf8(u"a\xD800"
                   u"b"),
              "a\xEF\xBF\xBD"
              "b");                              // lone high surrogate
    EXPECT_EQ(Utf8(u"\xDC00"), "\xEF\xBF\xBD");  // lone low surrogate
}

struct BrokenUtf8 {
    const char* name;
    std::string_view utf8;
    std::u16string_view shown;  // what Utf16 makes of it; StrictUtf16 refuses it
};

class InvalidUtf8 : public ::testing::TestWithParam<BrokenUtf8> {};

TEST_P(InvalidUtf8, IsReplacedForShowingAndRefusedForAPath) {
    EXPECT_EQ(Utf16(GetParam().utf8), GetParam().shown);
    EXPECT_EQ(StrictUtf16(GetParam().utf8), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, InvalidUtf8,
    ::testing::Values(BrokenUtf8{"CutShort", "a\xC3", u"a\xFFFD"},
                      BrokenUtf8{"OverlongSlash", "\xC0\xAF", u"\xFFFD\xFFFD"},
                      BrokenUtf8{"EncodedSurrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
                      BrokenUtf8{"BeyondU10FFFF", "\xF4\x90\x80\x80x",
                                 u"\xFFFD\xFFFD\xFFFD\xFFFDx"},
                      BrokenUtf8{"StrayContinuation", "\x80z", u"\xFFFDz"},
                      BrokenUtf8{"NotALeadByte", "\xFF\xFE.tvu", u"\xFFFD\xFFFD.tvu"}),
    [](const ::testing::TestParamInfo<BrokenUtf8>& param) { return param.param.name; });

}  // namespace
}  // namespace tolvex
