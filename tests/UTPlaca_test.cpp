/*
 * Exercises TPlaca, an in-memory FITS frame made of a Header of 80-character cards and a grid of
 * 16-bit pixels. The first tests work on cards alone, through GetKey, SetKey and MakeCard. The
 * later ones write a file into a scratch directory, load it, and compare size, pixels, cards and
 * LastError with what was written, then often save and read the bytes back. Two kinds of failure
 * are kept apart: a refused file makes LoadFits return false with a message in LastError, while
 * unreadable numbers and failing reads or writes raise exceptions. The fault hooks and the number
 * of threads are shared by the whole process, so each test that sets them has to undo it.
 */
#include "UTPlaca.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>

#include "TestFiles.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Parallel.h"

namespace calibrella {
namespace {

using test::FitsBytes;
using test::FrameCards;
using test::RawCard;
using test::ReadBytes;
using test::ScratchDir;
using test::TextCard;
using test::WriteBytes;

// Puts a single card into a frame that has loaded no file and reads it back, so only the parsing
// in GetKey decides the result.
std::string ValueOf(const std::string& card_text) {
  TPlaca frame(nullptr);
  frame.Header.push_back(TextCard(card_text));
  return frame.GetKey("KEY");
}

// The value is cut at the first slash even inside quotes, so '2006/12/14' gives 2006. A doubled
// quote stays doubled, a missing closing quote is tolerated, and a card with nothing but a comment
// gives an empty text, which is also the answer for a key that is absent.
TEST(GetKey, ValueTexts) {
  struct Case {
    const char* card;
    const char* value;
  } cases[] = {
      {"KEY     =                   16", "16"},
      {"KEY     = 'abc     '           / comment", "abc"},
      {"KEY     = '2006/12/14'", "2006"},
      {"KEY     =                     ", ""},
      {"KEY     = / only a comment", ""},
      {"KEY     = '", ""},
      {"KEY     = 'it''s'", "it''s"},
      {"KEY     = 'open only", "open only"},
      {"KEY      -10.5", "-10.5"},  // "=" in column 9 is not required
      {"  KEY   = 7", "7"},         // the keyword is trimmed
  };
  for (const auto& c : cases) {
    // The trace adds the card to a failure message; without it a failing row of the table could
    // not be told from the others.
    SCOPED_TRACE(c.card);
    EXPECT_EQ(ValueOf(c.card), c.value);
  }
  // Column 80 never belongs to the value.
  std::string card = TextCard("KEY     = ");
  // Indexes count from 0, so index 78 is column 79 and index 79 is column 80. The result is "4"
  // and not "42" because the last column is left out.
  card[78] = '4';
  card[79] = '2';
  TPlaca frame(nullptr);
  frame.Header.push_back(card);
  EXPECT_EQ(frame.GetKey("KEY"), "4");
}

// NAXIS must not pick up NAXIS1, and letter case counts. With two BZERO cards the first one
// answers. Blanks after the key asked for are not trimmed, unlike those around the keyword on the
// card, so "NAXIS1   " finds nothing.
TEST(GetKey, MatchesKeywordsExactly) {
  TPlaca frame(nullptr);
  frame.Header = {RawCard("NAXIS1", "100"), RawCard("BZERO", "1"), RawCard("BZERO", "2")};
  EXPECT_EQ(frame.GetKey("NAXIS"), "");
  EXPECT_EQ(frame.GetKey("bzero"), "");
  EXPECT_EQ(frame.GetKey("BZERO"), "1");
  EXPECT_EQ(frame.GetKey("NAXIS1   "), "");
}

// A number is right-aligned in the 20 columns after "= ": 17 blanks and "0.0" make 20, and 10 + 20
// + 50 fills the 80. Text is left-aligned and padded to 20 between quotes, which gives 10 + 22 +
// 48. An empty value is laid out as text.
TEST(SetKey, CardLayout) {
  EXPECT_EQ(MakeCard("BZERO", "0.0", ""),
            "BZERO   = " + std::string(17, ' ') + "0.0" + std::string(50, ' '));
  std::string exposure = MakeCard("EXPOSURE", "5.00", "Actualizado por Calibrella");
  EXPECT_EQ(exposure.substr(0, 30), "EXPOSURE= " + std::string(16, ' ') + "5.00");
  EXPECT_EQ(exposure.substr(30, 29), " / Actualizado por Calibrella");
  EXPECT_EQ(exposure.size(), 80u);
  EXPECT_EQ(MakeCard("OBJECT", "M31", ""),
            "OBJECT  = 'M31" + std::string(17, ' ') + "'" + std::string(48, ' '));
  EXPECT_EQ(MakeCard("K", "", ""),
            "K       = '" + std::string(20, ' ') + "'" + std::string(48, ' '));
  // Values of 20 or more characters are not padded; the card is cut at 80.
  std::string long_value(25, '7');
  EXPECT_EQ(MakeCard("K", long_value, "").substr(10, 25), long_value);
  // The keyword is cut to 8 characters and the 25 digits take indexes 10 to 34, so the separator
  // starts at 35 and the comment at 38. Of its 60 letters 42 fit before the cut at 80.
  std::string cut = MakeCard("LONGKEYWORD", long_value, std::string(60, 'c'));
  EXPECT_EQ(cut.size(), 80u);
  EXPECT_EQ(cut.substr(0, 8), "LONGKEYW");
  EXPECT_EQ(cut.substr(35, 3), " / ");
  EXPECT_EQ(cut.back(), 'c');
}

TEST(SetKey, ReplacesTheLastCardOrAppends) {
  TPlaca frame(nullptr);
  frame.Header = {RawCard("BZERO", "1"), RawCard("OTHER", "x"), RawCard("BZERO", "2")};
  // SetKey writes to the last of several equal cards while GetKey answers from the first. With
  // duplicates, the value just set is therefore not the one read back, and the first card must
  // come through unchanged.
  frame.SetKey("BZERO", "0.0", "");
  ASSERT_EQ(frame.Header.size(), 3u);
  EXPECT_EQ(frame.Header[0], RawCard("BZERO", "1"));
  EXPECT_EQ(frame.Header[2], MakeCard("BZERO", "0.0", ""));
  frame.SetKey("EXPTIME", "5.00", "c");
  ASSERT_EQ(frame.Header.size(), 4u);
  EXPECT_EQ(frame.GetKey("EXPTIME"), "5.00");
  // A key longer than 8 characters never matches, so it appends every time.
  frame.SetKey("LONGKEYWORD", "1", "");
  // MakeCard stores the keyword cut to LONGKEYW, which can't equal the 11-character key that is
  // looked for. The two calls therefore take the header from 4 cards to 6.
  frame.SetKey("LONGKEYWORD", "2", "");
  EXPECT_EQ(frame.Header.size(), 6u);
}

// Builds input files for the load and save tests. GoogleTest makes a new fixture object for each
// test, so files are shared between the cases inside one test but not between tests.
class FrameFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::vector<std::string>& cards,
                    const std::vector<int32_t>& stored) {
    std::string path = dir_.File(name);
    WriteBytes(path, FitsBytes(cards, stored));
    return path;
  }
  // A 3 x 2 frame with pixels 0..5 (x fastest).
  std::string WriteSmall(const std::string& name) {
    return Write(name, FrameCards(3, 2), test::StoredFromPhysical({0, 1, 2, 3, 4, 5}));
  }
  ScratchDir dir_;
};

// Pixels lie in the file row by row, so in a frame 3 wide the value 3 is the first pixel of the
// second row, (0, 1). After the load BZERO reads 0.0 because the offset is already applied to the
// pixels; LastError holds its resting text and not an empty one.
TEST_F(FrameFileTest, LoadsPixelsIndexedByXThenY) {
  TPlaca frame(nullptr);
  ASSERT_TRUE(frame.LoadFits(WriteSmall("a.fit")));
  EXPECT_EQ(frame.Width(), 3);
  EXPECT_EQ(frame.Height(), 2);
  EXPECT_EQ(frame.GetPixel(0, 0), 0);
  EXPECT_EQ(frame.GetPixel(2, 0), 2);
  EXPECT_EQ(frame.GetPixel(0, 1), 3);
  EXPECT_EQ(frame.GetPixel(2, 1), 5);
  // Outside the frame GetPixel gives 0, the same as a pixel whose value is 0, whereas SetPixel
  // tells the caller by returning false.
  EXPECT_EQ(frame.GetPixel(3, 0), 0);
  EXPECT_EQ(frame.GetPixel(0, 2), 0);
  EXPECT_FALSE(frame.SetPixel(3, 0, 9));
  EXPECT_TRUE(frame.SetPixel(1, 1, 9));
  EXPECT_EQ(frame.GetPixel(1, 1), 9);
  EXPECT_EQ(frame.GetKey("BZERO"), "0.0");
  EXPECT_EQ(frame.LastError, "UTPlaca BETA");
}

TEST_F(FrameFileTest, EmptyFrameBeforeAnyLoad) {
  TPlaca frame(nullptr);
  EXPECT_EQ(frame.Width(), 0);
  EXPECT_EQ(frame.Height(), 0);
  EXPECT_EQ(frame.GetPixel(0, 0), 0);
  EXPECT_FALSE(frame.SetPixel(0, 0, 1));
  EXPECT_TRUE(frame.Header.empty());
}

// A pixel is the stored value plus BZERO, reduced to 16 bits. Without a BZERO card -1 becomes
// 65535, and 65536 + 7 wraps to 7. Both 32767.5 and 32768.5 give 32768, so an exact half goes to
// the even neighbour. An empty bzero here means that the card is left out.
TEST_F(FrameFileTest, StoredValuesAndOffsets) {
  struct Case {
    const char* bzero;
    int32_t stored;
    uint16_t physical;
  } cases[] = {
      {"32768", -32768, 0},
      {"32768", 32767, 65535},
      {"32768", 0, 32768},
      {"", -1, 65535},
      {"", 5, 5},
      {"1000", 0, 1000},
      {"1000", -1000, 0},
      {"32767.5", 0, 32768},
      {"32768.5", 0, 32768},
      {"-1", 0, 65535},
      {"65536", 7, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("BZERO ") + c.bzero + ", stored " + std::to_string(c.stored));
    TPlaca frame(nullptr);
    ASSERT_TRUE(frame.LoadFits(Write("v.fit", FrameCards(1, 1, c.bzero), {c.stored})));
    EXPECT_EQ(frame.GetPixel(0, 0), c.physical);
  }
}

// SIMPLE, NAXIS and BITPIX are compared as text, so "02", "+16" and "16.0" are refused although
// they equal an accepted number. BSCALE is judged by its numeric value instead, as AcceptedScales
// shows.
TEST_F(FrameFileTest, ReportedRefusals) {
  struct Case {
    const char* key;
    const char* value;
    const char* message;
  } cases[] = {
      {"SIMPLE", "F", "Formato FITS Desconocido"},
      {"SIMPLE", "", "Formato FITS Desconocido"},
      {"NAXIS", "3", "Solo se admiten FITS bidimensionales"},
      {"NAXIS", "02", "Solo se admiten FITS bidimensionales"},
      {"BITPIX", "8", "Solo se admiten FITS de 16 bits"},
      {"BITPIX", "-32", "Solo se admiten FITS de 16 bits"},
      {"BITPIX", "+16", "Solo se admiten FITS de 16 bits"},
      {"BITPIX", "16.0", "Solo se admiten FITS de 16 bits"},
      {"BSCALE", "2", "BSCALE no es igual a 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    TPlaca frame(nullptr);
    // A good 3 x 2 frame is loaded first so that the checks at the end can tell what a refusal
    // leaves alone. The refused file declares 5 x 5, which keeps the two sizes apart.
    ASSERT_TRUE(frame.LoadFits(WriteSmall("good.fit")));
    auto cards = FrameCards(5, 5);
    bool replaced = false;
    for (auto& card : cards) {
      // The blank after the key is required as well, or the NAXIS cases would also overwrite
      // NAXIS1 and NAXIS2.
      if (card.rfind(c.key, 0) == 0 && card[std::string(c.key).size()] == ' ') {
        card = RawCard(c.key, c.value);
        replaced = true;
      }
    }
    // FrameCards makes no BSCALE card, so that case adds one instead of replacing it.
    if (!replaced) cards.push_back(RawCard(c.key, c.value));
    std::string bad = Write("bad.fit", cards, std::vector<int32_t>(25, 0));
    EXPECT_FALSE(frame.LoadFits(bad));
    EXPECT_EQ(frame.LastError, c.message);
    // The refused file's cards, the previous frame's size and pixels.
    EXPECT_EQ(frame.Header, cards);
    EXPECT_EQ(frame.Width(), 3);
    EXPECT_EQ(frame.GetPixel(2, 1), 5);
  }
}

// The file is looked for before the old state is touched, so here even the header survives. A file
// that exists but is refused does replace the header, as ReportedRefusals checks.
TEST_F(FrameFileTest, MissingFileChangesNothingButLastError) {
  TPlaca frame(nullptr);
  ASSERT_TRUE(frame.LoadFits(WriteSmall("good.fit")));
  auto header = frame.Header;
  EXPECT_FALSE(frame.LoadFits(dir_.File("nope.fit")));
  EXPECT_EQ(frame.LastError, "No se encuentra el fichero " + dir_.File("nope.fit"));
  EXPECT_EQ(frame.Header, header);
  EXPECT_EQ(frame.Width(), 3);
  // A directory is not a file either.
  std::filesystem::create_directory(dir_.File("dir.fit"));
  EXPECT_FALSE(frame.LoadFits(dir_.File("dir.fit")));
}

// Any spelling of the number one passes, and a blank value counts as a scale of 1, just as a
// missing card does.
TEST_F(FrameFileTest, AcceptedScales) {
  for (const char* scale : {"1", "1.0", "1E0", "", "   "}) {
    SCOPED_TRACE(scale);
    auto cards = FrameCards(1, 1);
    cards.push_back(RawCard("BSCALE", scale));
    TPlaca frame(nullptr);
    EXPECT_TRUE(frame.LoadFits(Write("s.fit", cards, {0})));
  }
}

// Text that is no number raises EConvertError instead of returning false. The message is in the
// exception, so LastError keeps its resting text, and the earlier 3 x 2 size stays. A comma is not
// taken as a decimal point. An empty NAXIS2 raises, while an empty BSCALE is accepted.
TEST_F(FrameFileTest, UnreadableNumbersRaise) {
  TPlaca frame(nullptr);
  ASSERT_TRUE(frame.LoadFits(WriteSmall("good.fit")));
  struct Case {
    const char* key;
    const char* value;
    const char* what;
  } cases[] = {
      {"BSCALE", "one", "'one' is not a valid floating point value"},
      {"BZERO", "1,5", "'1,5' is not a valid floating point value"},
      {"NAXIS1", "1.5", "'1.5' is not a valid integer value"},
      {"NAXIS2", "", "'' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto cards = FrameCards(5, 5);
    for (auto& card : cards)
      if (card.rfind(std::string(c.key) + " ", 0) == 0) card = RawCard(c.key, c.value);
    if (std::string(c.key) == "BSCALE") cards.push_back(RawCard("BSCALE", c.value));
    try {
      frame.LoadFits(Write("bad.fit", cards, std::vector<int32_t>(25, 0)));
      // Reached only if LoadFits returns. ADD_FAILURE records the failure without leaving the
      // test, so the remaining cases still run.
      ADD_FAILURE() << "no failure raised";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.what);
    }
    EXPECT_EQ(frame.Width(), 3);
    EXPECT_EQ(frame.LastError, "UTPlaca BETA");
  }
}

// The file length is checked against the declared size before any pixel is replaced, which is why
// one good frame can serve for all the cases.
TEST_F(FrameFileTest, DamagedFilesAreRefusedWhole) {
  TPlaca frame(nullptr);
  ASSERT_TRUE(frame.LoadFits(WriteSmall("good.fit")));
  // 40 x 40 pixels take 3200 bytes after a header of one 2880-byte block. Cutting at 2880 + 3199
  // drops one byte, and cutting at 2880 - 2400 = 480 leaves six cards without END.
  std::string whole = FitsBytes(FrameCards(40, 40), std::vector<int32_t>(1600, 0));
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty file", "", "Cabecera FITS incompleta: el fichero termina antes de la tarjeta END"},
      {"no END", whole.substr(0, 2880 - 80 * 30),
       "Cabecera FITS incompleta: el fichero termina antes de la tarjeta END"},
      {"header only", whole.substr(0, 2880),
       "Datos FITS incompletos: el fichero termina antes del último píxel"},
      {"last pixel missing", whole.substr(0, 2880 + 3199),
       "Datos FITS incompletos: el fichero termina antes del último píxel"},
      {"zero width", FitsBytes(FrameCards(0, 4), {}),
       "Dimensiones FITS nulas: NAXIS1 o NAXIS2 vale 0"},
      {"65536 high", FitsBytes(FrameCards(4, 65536), {}),
       "Dimensiones FITS nulas: NAXIS1 o NAXIS2 vale 0"},
      {"65535 x 65535 without data", FitsBytes(FrameCards(65535, 65535), {1, 2, 3}),
       "Datos FITS incompletos: el fichero termina antes del último píxel"},
  };
  // A height of 65536 gets the message for zero, which is also what it comes to in 16 bits. A
  // frame of 65535 x 65535 needs 8,589,672,450 bytes, more than 32 bits can count, so the length
  // check has to be done in a wider type.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir_.File("damaged.fit");
    WriteBytes(path, c.bytes);
    EXPECT_FALSE(frame.LoadFits(path));
    EXPECT_EQ(frame.LastError, c.message);
    EXPECT_EQ(frame.Width(), 3);
    EXPECT_EQ(frame.GetPixel(2, 1), 5);
  }
  // The pixels end where the data ends: no fill block is needed.
  WriteBytes(dir_.File("exact.fit"), whole.substr(0, 2880 + 3200));
  EXPECT_TRUE(frame.LoadFits(dir_.File("exact.fit")));
  EXPECT_EQ(frame.Width(), 40);
}

TEST_F(FrameFileTest, HeaderBlocksAndCardsAfterEnd) {
  // Blank cards before END are kept; cards after END in its block are not read.
  auto cards = FrameCards(2, 1);
  cards.push_back(TextCard(""));
  std::string bytes = FitsBytes(cards, test::StoredFromPhysical({7, 8}));
  // The cards take places 0 to size - 1 and END takes place size, so this is the first place after
  // END. Replacing 80 bytes by 80 keeps the pixels at the start of the next block.
  bytes.replace(80 * (cards.size() + 1), 80, TextCard("AFTER   = 1"));
  WriteBytes(dir_.File("a.fit"), bytes);
  TPlaca frame(nullptr);
  ASSERT_TRUE(frame.LoadFits(dir_.File("a.fit")));
  // END is not kept in Header; it only ends the reading and is written again by SaveFits.
  ASSERT_EQ(frame.Header.size(), cards.size());
  EXPECT_EQ(frame.Header.back(), TextCard(""));
  EXPECT_EQ(frame.GetKey("AFTER"), "");
  EXPECT_EQ(frame.GetPixel(1, 0), 8);
}

// Header and data are each filled up to whole blocks of 2880 bytes, which is 36 cards or 1440
// pixels. With 35 cards END still fits, with 36 it needs another block. 1441 pixels are 2882 bytes
// and so take two blocks.
TEST_F(FrameFileTest, SavedFileLayout) {
  struct Case {
    size_t cards;
    int width;
    int height;
    size_t header_blocks;
    size_t data_blocks;
  } cases[] = {
      {35, 3, 2, 1, 1},     // END is the 36th card of the first block
      {36, 3, 2, 2, 1},     // END opens a second block
      {10, 1440, 1, 1, 1},  // 1440 pixels fill a data block exactly
      {10, 1441, 1, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cards);
    TPlaca frame(nullptr);
    auto cards = FrameCards(c.width, c.height, "32768");
    while (cards.size() < c.cards)
      cards.push_back(RawCard("COMMENT" + std::to_string(cards.size()), "1"));
    ASSERT_TRUE(frame.LoadFits(
        Write("in.fit", cards, std::vector<int32_t>(size_t(c.width) * c.height, -32768 + 300))));
    std::string out = dir_.File("out.fit");
    ASSERT_TRUE(frame.SaveFits(out));
    std::string bytes = ReadBytes(out);
    ASSERT_EQ(bytes.size(), (c.header_blocks + c.data_blocks) * 2880);
    size_t end_at = c.cards * 80;  // the BZERO card is replaced in place
    EXPECT_EQ(bytes.substr(end_at, 80), TextCard("END"));
    // After END there must be only blanks up to the first data block. The search stops exactly
    // there because the first pixel byte is 0x81 and not a blank.
    EXPECT_EQ(bytes.find_first_not_of(' ', end_at + 3), c.header_blocks * 2880);
    // BZERO in the file is 32768.0000; in memory it reads 0.0 again.
    EXPECT_NE(bytes.find(MakeCard("BZERO", "32768.0000", "")), std::string::npos);
    EXPECT_EQ(frame.GetKey("BZERO"), "0.0");
    // Pixel 300 is stored as 300 - 32768 = 0x812C.
    size_t data = c.header_blocks * 2880;
    // Stored values are big-endian, high byte first: 300 - 32768 = -32468, which is 0x812C in
    // two's complement.
    EXPECT_EQ(static_cast<unsigned char>(bytes[data]), 0x81);
    EXPECT_EQ(static_cast<unsigned char>(bytes[data + 1]), 0x2C);
    size_t data_end = data + size_t(c.width) * c.height * 2;
    // The fill after the pixels is zero bytes, not blanks as in the header. With 1440 pixels
    // data_end equals the file size, so there is nothing to search and the result is again npos.
    EXPECT_EQ(bytes.find_first_not_of('\0', data_end), std::string::npos);
  }
}

TEST_F(FrameFileTest, SaveAddsBzeroWhenTheHeaderHasNone) {
  TPlaca frame(nullptr);
  // With an empty third argument FrameCards makes five cards, so the appended BZERO becomes the
  // sixth, at byte 400, and END the seventh, at byte 480.
  ASSERT_TRUE(frame.LoadFits(Write("in.fit", FrameCards(3, 2, ""), {0, 1, 2, 3, 4, 5})));
  // Loading already appended BZERO = 0.0 at the end of the header.
  EXPECT_EQ(frame.Header.back(), MakeCard("BZERO", "0.0", ""));
  ASSERT_TRUE(frame.SaveFits(dir_.File("out.fit")));
  std::string bytes = ReadBytes(dir_.File("out.fit"));
  EXPECT_EQ(bytes.substr(5 * 80, 80), MakeCard("BZERO", "32768.0000", ""));
  EXPECT_EQ(bytes.substr(6 * 80, 80), TextCard("END"));
}

TEST_F(FrameFileTest, RoundTripOfAnOddSizedFrame) {
  // Sizes that are not multiples of the transpose blocks (8 x 8, and 16 x 16 where the
  // processor has AVX2): a few columns beyond the last block, a whole 8-column block
  // beyond the last 16-column one, and a frame read in several chunks of rows.
  const struct { int w, h; } sizes[] = {{131, 70}, {141, 37}, {8200, 150}};
  // 131 is 16 x 8 + 3, and 141 is 8 x 16 + 8 + 5, so the narrow frames pass through the leftover
  // columns of both block sizes.
  for (const auto& size : sizes) {
    const int w = size.w, h = size.h;
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    std::vector<uint16_t> physical(size_t(w) * h);
    // 7919 is odd, so modulo 65536 the values repeat only after 65536 pixels. Two pixels swapped
    // within a block or between neighbouring rows therefore show up.
    for (size_t i = 0; i < physical.size(); ++i) physical[i] = static_cast<uint16_t>(i * 7919);
    TPlaca a(nullptr);
    ASSERT_TRUE(a.LoadFits(Write("in.fit", FrameCards(w, h), test::StoredFromPhysical(physical))));
    // ASSERT_EQ leaves the test at the first wrong pixel; an EXPECT_EQ could print more than a
    // million failures for the largest frame.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(a.GetPixel(x, y), physical[size_t(y) * w + x]) << x << "," << y;
    ASSERT_TRUE(a.SaveFits(dir_.File("out.fit")));
    TPlaca b(nullptr);
    ASSERT_TRUE(b.LoadFits(dir_.File("out.fit")));
    // The headers agree although the saved file says 32768.0000, because loading sets BZERO back
    // to 0.0 in both frames.
    EXPECT_EQ(b.Header, a.Header);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(b.GetPixel(x, y), physical[size_t(y) * w + x]) << x << "," << y;
  }
}

TEST_F(FrameFileTest, SavingOverAReadOnlyFileClearsItsReadOnlyAttributeAndReplacesIt) {
  namespace fs = std::filesystem;
  TPlaca frame(nullptr);
  ASSERT_TRUE(frame.LoadFits(WriteSmall("in.fit")));
  const std::string out = dir_.File("out.fit");
  WriteBytes(out, "old");
  // Read-only for everyone (on Windows: the read-only attribute).
  fs::permissions(out, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(frame.SaveFits(out));
  ASSERT_TRUE(frame.SaveFits(dir_.File("fresh.fit")));
  // Comparing with a save to a new name shows that nothing of the old contents remains and that
  // the target's former state doesn't alter what is written.
  EXPECT_EQ(ReadBytes(out), ReadBytes(dir_.File("fresh.fit")));
  const fs::perms now = fs::status(out).permissions();
  EXPECT_NE(now & fs::perms::owner_write, fs::perms::none);
#if !defined(_WIN32)
  // Only the owner's write permission is given back; the others stay as they were.
  EXPECT_EQ(now, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::others_read);
#endif
}

TEST_F(FrameFileTest, FailedSaveKeepsTheEarlierFile) {
  TPlaca frame(nullptr);
  ASSERT_TRUE(frame.LoadFits(WriteSmall("in.fit")));
  std::string out = dir_.File("dark_005.fit");
  WriteBytes(out, "earlier");
  // The limit of 3000 bytes lies past the 2880-byte header and the 12 bytes of pixels, so the save
  // fails in the zero fill of the data block. A save that wrote straight into the target would by
  // then have destroyed "earlier".
  fault::FailWritesAfter(3000, ENOSPC);
  try {
    frame.SaveFits(out);
    ADD_FAILURE() << "no failure raised";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "Disk full");
  }
  // Cleared before the checks that follow, so that the fault can't reach later file work in this
  // process.
  fault::Clear();
  EXPECT_EQ(ReadBytes(out), "earlier");
  // The file needs BZERO 32768.0000 but memory must read 0.0 after a failed save too. Otherwise
  // the header would no longer agree with pixels that already include the offset.
  EXPECT_EQ(frame.GetKey("BZERO"), "0.0");
}

// Frames split among threads: LoadFits reads bands of rows on Workers() threads and
// SaveFits encodes chunks on several. The sizes are large enough to be split (a quarter
// of a megapixel a thread at least), with heights that give the threads uneven shares of
// 32-row groups and a last group and a last chunk cut short, and widths beyond the
// transpose blocks.
class SplitFrameTest : public FrameFileTest {
 protected:
  struct Size {
    int w, h;
  };
  // A frame of noisy values: its file, and its grid as LoadFits must leave it ([x][y]).
  std::string WriteNoisy(const std::string& name, Size size, std::vector<uint16_t>& grid) {
    std::vector<uint16_t> physical(size_t(size.w) * size.h);
    // The starting value is fixed, so each run produces the same noise and a failure can be
    // repeated.
    uint32_t state = 7;
    for (auto& v : physical)
      v = static_cast<uint16_t>((state = state * 1664525u + 1013904223u) >> 16);
    grid.resize(physical.size());
    for (int y = 0; y < size.h; ++y)
      for (int x = 0; x < size.w; ++x)
        grid[size_t(x) * size.h + y] = physical[size_t(y) * size.w + x];
    return Write(name, FrameCards(size.w, size.h), test::StoredFromPhysical(physical));
  }
  // Sets the number of threads until the test ends.
  struct Threads {
    explicit Threads(size_t n) { SetWorkers(n); }
    // Runs at the end of the scope, also when an ASSERT leaves the test early, so neither the
    // thread count nor a pending fault reaches the next test.
    ~Threads() {
      SetWorkers(0);
      fault::Clear();
    }
  };
};

// The result must not depend on how the rows are shared out. The heights leave a short last group:
// 2001 = 62 x 32 + 17, 1031 = 32 x 32 + 7 and 197 = 6 x 32 + 5. Asking for 64 threads is more than
// the largest frame, about ten quarter megapixels, can occupy.
TEST_F(SplitFrameTest, SameGridAndSameFileOnAnyNumberOfThreads) {
  for (const Size size : {Size{1283, 2001}, Size{517, 1031}, Size{4099, 197}}) {
    std::vector<uint16_t> grid;
    const std::string in = WriteNoisy("in.fit", size, grid);
    const std::string in_bytes = ReadBytes(in);
    for (size_t threads : {1, 2, 3, 5, 64}) {
      SCOPED_TRACE(testing::Message()
                   << size.w << " x " << size.h << ", " << threads << " threads");
      Threads use(threads);
      TPlaca frame(nullptr);
      ASSERT_TRUE(frame.LoadFits(in));
      ASSERT_TRUE(std::equal(grid.begin(), grid.end(), frame.Image.Data()));
      ASSERT_TRUE(frame.SaveFits(dir_.File("out.fit")));
      // The same cards (BZERO 32768 both ways, in its written form), and then the same data
      // and fill bytes as the file read.
      const std::string out_bytes = ReadBytes(dir_.File("out.fit"));
      ASSERT_EQ(out_bytes.size(), in_bytes.size());
      // The comparison starts after the header block because the two files write the BZERO value
      // differently; from byte 2880 on they must match exactly.
      EXPECT_TRUE(out_bytes.compare(2880, std::string::npos, in_bytes, 2880) == 0);
    }
  }
}

TEST_F(SplitFrameTest, ReadFailureInAnyThreadsPartIsRaisedAsOnOneThread) {
  // The stored bytes of a row lie at 2880 + 2 x width x row. Row 1000 is in a part after
  // the first for every number of threads below; the last byte is in the last part.
  const Size size{1283, 2001};
  std::vector<uint16_t> grid;
  const std::string path = WriteNoisy("in.fit", size, grid);
  // A row is 2566 bytes, so row 1000 starts at 2,568,880 and the last pixel byte is at 5,137,445.
  // The offset of 7 in one case puts the failure in the middle of a pixel.
  const uint64_t data = 2880, row = 2 * uint64_t(size.w);
  struct Case {
    const char* what;
    uint64_t from;
    int err;
    const char* message;
  } cases[] = {
      {"first pixel", data, EIO, "I/O error 31"},
      {"row 1000", data + 1000 * row + 7, EIO, "I/O error 31"},
      {"row 1000, the file ends", data + 1000 * row, 0, "Read beyond end of file"},
      {"last byte", data + size.h * row - 1, EIO, "I/O error 31"},
  };
  for (size_t threads : {1, 2, 3, 8}) {
    Threads use(threads);
    TPlaca frame(nullptr);
    // Gives the first case a loaded frame, so that a width of 3 left over after the failure would
    // be noticed.
    ASSERT_TRUE(frame.LoadFits(WriteSmall("small.fit")));
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      fault::FailReadsFrom(c.from, c.err, path);
      try {
        frame.LoadFits(path);
        ADD_FAILURE() << "no failure raised";
      } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
      fault::Clear();
      // Neither half a frame nor the previous frame's pixels under this file's cards.
      EXPECT_EQ(frame.Width(), 0);
      EXPECT_EQ(frame.GetPixel(0, 0), 0);
      EXPECT_EQ(frame.LastError, "UTPlaca BETA");
    }
    // The same object must load the whole frame after the failures, so no error or partial state
    // may linger in it or in the threads.
    ASSERT_TRUE(frame.LoadFits(path));
    EXPECT_TRUE(std::equal(grid.begin(), grid.end(), frame.Image.Data()));
  }
}

TEST_F(SplitFrameTest, FailedWriteOnAnyThreadKeepsTheEarlierFileAndStopsTheOthers) {
  // The disk fills within the header, within the first chunk of pixels, within a later
  // chunk, and at the fill after the last pixel, while other threads encode.
  const Size size{1283, 2001};
  std::vector<uint16_t> grid;
  const std::string in = WriteNoisy("in.fit", size, grid);
  const uint64_t file_size = ReadBytes(in).size();
  const std::string out = dir_.File("dark.fit");
  for (size_t threads : {1, 2, 4}) {
    Threads use(threads);
    TPlaca frame(nullptr);
    ASSERT_TRUE(frame.LoadFits(in));
    // The file has 5,137,920 bytes, of which the last 474 are fill. So 100 falls in the header,
    // 3000 in the first pixels, 3,145,728 well inside the data, and file_size - 1 on the last fill
    // byte.
    for (uint64_t after : {uint64_t{100}, uint64_t{3000}, uint64_t{3} << 20, file_size - 1}) {
      SCOPED_TRACE(testing::Message() << "after " << after << " bytes, " << threads << " threads");
      WriteBytes(out, "earlier");
      fault::FailWritesAfter(after, ENOSPC);
      try {
        frame.SaveFits(out);
        ADD_FAILURE() << "no failure raised";
      } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), "Disk full");
      }
      fault::Clear();
      EXPECT_EQ(ReadBytes(out), "earlier");
      EXPECT_EQ(frame.GetKey("BZERO"), "0.0");
      size_t files = 0;
      for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        ++files;
      // The two entries are in.fit and dark.fit. A third would be the file that the failed save
      // was writing to before it could take the target's place.
      EXPECT_EQ(files, 2u) << "a temporary file is left behind";
    }
    ASSERT_TRUE(frame.SaveFits(out));
    EXPECT_EQ(ReadBytes(out).size(), file_size);
  }
}

}  // namespace
}  // namespace calibrella

namespace calibrella {
namespace {

// LoadFitsHeader sets the size, the cards and BZERO 0.0 as a full load does. It still compares the
// file length with the declared size: 3 x 2 pixels need 12 bytes, so a file with 11 is refused
// with the same message as in LoadFits.
TEST(LoadFitsHeader, ChecksLikeLoadFitsWithoutReadingPixels) {
  ScratchDir dir;
  std::string good = dir.File("good.fit");
  WriteBytes(good, FitsBytes(FrameCards(3, 2, "32768", {RawCard("EXPTIME", "60")}),
                             std::vector<int32_t>(6, 0)));
  TPlaca frame(nullptr);
  ASSERT_TRUE(frame.LoadFitsHeader(good));
  EXPECT_EQ(frame.Width(), 3);
  EXPECT_EQ(frame.Height(), 2);
  EXPECT_EQ(frame.GetKey("EXPTIME"), "60");
  EXPECT_EQ(frame.GetKey("BZERO"), "0.0");
  test::TruncateTo(good, 2880 + 11);
  EXPECT_FALSE(frame.LoadFitsHeader(good));
  EXPECT_EQ(frame.LastError, "Datos FITS incompletos: el fichero termina antes del último píxel");
}

}  // namespace
}  // namespace calibrella
