// The one pair of UTF-8 / UTF-16 conversions on Windows and its rule for what is not text:
// U+FFFD in either direction, and a file name that is not UTF-8 refused as an invalid name
// by every part of the file layer. (How many bytes after a broken lead byte one U+FFFD
// takes is the system's choice, and differs between Windows and Wine: the cases avoid it.)
#include "platform/windows/WideText.h"

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "platform/DirAccess.h"
#include "platform/Errors.h"
#include "platform/FileId.h"
#include "platform/Files.h"

namespace calibrella {
namespace {

using test::ScratchDir;

TEST(WideText, InvalidSequencesBecomeTheReplacementCharacter) {
  const struct {
    const char* name;
    std::string utf8;
    std::wstring wide;
    bool valid;
  } cases[] = {
      {"empty", "", L"", true},
      {"ASCII", "dk_005.fit", L"dk_005.fit", true},
      {"two and three bytes", "T\xC3\xA9rmico \xE2\x82\xAC", L"T\u00E9rmico \u20AC", true},
      {"four bytes", "\xF0\x9F\x98\x80", L"\U0001F600", true},
      {"a byte of no sequence", "a\xFF.", L"a\uFFFD.", false},
      {"a lone continuation byte", "5 \x80 s", L"5 \uFFFD s", false},
      {"Windows-1252 at the end", "caf\xE9", L"caf\uFFFD", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool valid = !c.valid;
    EXPECT_EQ(Wide(c.utf8, &valid), c.wide);
    EXPECT_EQ(valid, c.valid);
    EXPECT_EQ(Wide(c.utf8), c.wide);
    if (c.valid) {
      EXPECT_EQ(Utf8(c.wide), c.utf8);
    }
  }
  EXPECT_EQ(Utf8(std::wstring(1, wchar_t{0xD800})), "\xEF\xBF\xBD");  // a lone surrogate
  EXPECT_EQ(Utf8(L"x" + std::wstring(1, wchar_t{0xDC00})), "x\xEF\xBF\xBD");
}

TEST(WideText, ANameThatIsNotUtf8IsAnInvalidFilename) {
  ScratchDir dir;
  const std::string name = dir.File("dark_\xE9.fit");  // Windows-1252, not UTF-8
  try {
    InFile in(name);
    ADD_FAILURE() << "opened";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "Invalid filename");
  }
  try {
    AtomicOutFile out(name, WriteErrors::kInOut);
    ADD_FAILURE() << "made";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "Invalid filename");
  }
  EXPECT_THROW(ClearReadOnly(name), EInOutError);
  EXPECT_FALSE(FileExists(name));
  FileId id;
  EXPECT_FALSE(GetFileId(name, id));
}

}  // namespace
}  // namespace calibrella
