// Frame files checked against the reference tools: what SaveFits writes must pass
// fitsverify and read back in cfitsio with the same pixels and cards, and what cfitsio
// writes (unsigned and signed 16-bit, long headers) must load in TPlaca.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "UTPlaca.h"
#include "platform/NumText.h"

namespace calibrella {
namespace {

using test::ScratchDir;
using test::TextCard;

// Frames cross between TPlaca and cfitsio in both directions, and each side's pixels and header
// records are compared with what the other wrote. One test edits a loaded frame and has fitsverify
// and cfitsio judge the saved file. The others start from a file made by CfitsioWrite, load it,
// and in the long header case save it again. Pixels travel as flat vectors with x fastest, so
// whole images compare with one EXPECT_EQ. Cfitsio owns the file handle and keeps one status
// across calls, which is why a run of calls is followed by a single Check.
constexpr char kComment[] = "Actualizado por Calibrella";

// fitsverify's summary line ("found W warning(s) and E error(s)") and its whole report.
struct Verdict {
  // Both counts start at -1, so a report without the summary line fails the tests' comparison with
  // 0 instead of passing for a file with no errors.
  int warnings = -1;
  int errors = -1;
  std::string report;
};

// Reads the decimal number right after the first occurrence of label. std::from_chars skips no
// blanks, so the label must include the space before the number; with "Verification found 2
// warning(s) and 0 error(s)" the two labels used below give 2 and 0. A missing label or number
// leaves -1.
int NumberAfter(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  int value = -1;
  if (at != std::string::npos) {
    const char* first = text.data() + at + label.size();
    std::from_chars(first, text.data() + text.size(), value);
  }
  return value;
}

Verdict Fitsverify(const std::string& path) {
  Verdict verdict;
  // The quotes keep a path with spaces as one argument, and 2>&1 brings the error output, the
  // shell's own included, into the report that a failing test prints.
  std::string command = std::string(FITSVERIFY_PROGRAM) + " '" + path + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  // A null pipe means the shell could not be started. A program the shell cannot find still gives
  // a pipe, and shows up as counts of -1 with the shell's message in the report.
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) verdict.report.append(buffer, got);
  ::pclose(pipe);
  verdict.warnings = NumberAfter(verdict.report, "Verification found ");
  verdict.errors = NumberAfter(verdict.report, "warning(s) and ");
  return verdict;
}

// One cfitsio file, closed with the object; every failed call raises with cfitsio's text.
class Cfitsio {
 public:
  // Check runs before the object is handed out, so a caller never receives a Cfitsio whose open
  // failed.
  static Cfitsio Open(const std::string& path) {
    Cfitsio f;
    fits_open_file(&f.file_, path.c_str(), READONLY, &f.status_);
    f.Check("open " + path);
    return f;
  }
  static Cfitsio Create(const std::string& path) {
    Cfitsio f;
    fits_create_file(&f.file_, ("!" + path).c_str(), &f.status_);  // "!": replace
    f.Check("create " + path);
    return f;
  }
  // Emptying the source leaves one owner to close the file. The status is not carried over: it
  // starts at 0 here, which matches the source because Open and Create return only after Check has
  // passed. Declaring this constructor also rules out copies.
  Cfitsio(Cfitsio&& o) noexcept : file_(o.file_) { o.file_ = nullptr; }
  ~Cfitsio() {
    // A destructor must not throw, so a failed close is dropped here; code that needs to know
    // calls Close first. The handle is null after Close or a move.
    int ignored = 0;
    if (file_ != nullptr) fits_close_file(file_, &ignored);
  }

  fitsfile* get() { return file_; }
  // Returned by reference because cfitsio writes its errors into it. Most cfitsio routines do
  // nothing when the status is already positive, so the first error survives until Check.
  int& status() { return status_; }
  void Check(const std::string& what) {
    if (status_ == 0) return;
    char text[FLEN_STATUS];
    fits_get_errstatus(status_, text);
    throw std::runtime_error("cfitsio: " + what + ": " + text);
  }
  void Close() {
    fits_close_file(file_, &status_);
    // Cleared before Check, which may throw: the destructor would otherwise close the same handle
    // a second time.
    file_ = nullptr;
    Check("close");
  }

 private:
  Cfitsio() = default;
  fitsfile* file_ = nullptr;
  int status_ = 0;
};

// The header records as cfitsio sees them, each padded to 80 bytes.
std::vector<std::string> CfitsioCards(const std::string& path) {
  Cfitsio f = Cfitsio::Open(path);
  int count = 0;
  // The count leaves out the END card, and the records it covers are numbered from 1.
  fits_get_hdrspace(f.get(), &count, nullptr, &f.status());
  std::vector<std::string> cards;
  for (int i = 1; i <= count; ++i) {
    char card[FLEN_CARD];
    fits_read_record(f.get(), i, card, &f.status());
    cards.push_back(TextCard(card));
  }
  f.Check("read records");
  return cards;
}

// Physical pixel values, x fastest, as cfitsio reads them for an unsigned 16-bit program.
std::vector<uint16_t> CfitsioPixels(const std::string& path, int expected_type, long width,
                                    long height) {
  Cfitsio f = Cfitsio::Open(path);
  int type = 0;
  int naxis = 0;
  long naxes[2] = {0, 0};
  // The equivalent type takes BZERO into account: BITPIX 16 with BZERO 32768 gives USHORT_IMG,
  // while the plain image type would be SHORT_IMG for both kinds of file.
  fits_get_img_equivtype(f.get(), &type, &f.status());
  fits_get_img_dim(f.get(), &naxis, &f.status());
  fits_get_img_size(f.get(), 2, naxes, &f.status());
  f.Check("image parameters");
  // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a mismatch the
  // read still goes on with the caller's width and height.
  EXPECT_EQ(type, expected_type);
  EXPECT_EQ(naxis, 2);
  EXPECT_EQ(naxes[0], width);
  EXPECT_EQ(naxes[1], height);
  std::vector<uint16_t> pixels(static_cast<size_t>(width * height));
  int anynul = 0;
  // TUSHORT makes cfitsio apply BZERO and return physical values, so a stored -32768 arrives as 0.
  // The first pixel is number 1, and the null pointer turns off the check for undefined pixels.
  fits_read_img(f.get(), TUSHORT, 1, width * height, nullptr, pixels.data(), &anynul, &f.status());
  f.Check("read image");
  return pixels;
}

// Writes physical values (x fastest) as cfitsio's unsigned (BZERO 32768) or signed (no
// BZERO, values 32768 and above stored as negatives) 16-bit image; more_cards adds cards.
void CfitsioWrite(const std::string& path, int image_type, long width, long height,
                  const std::vector<uint16_t>& physical,
                  const std::function<void(fitsfile*, int*)>& more_cards = nullptr) {
  Cfitsio f = Cfitsio::Create(path);
  long naxes[2] = {width, height};
  fits_create_img(f.get(), image_type, 2, naxes, &f.status());
  // The extra cards go in after the mandatory ones from fits_create_img and before the pixels,
  // while the header can still grow without moving data.
  if (more_cards) more_cards(f.get(), &f.status());
  f.Check("header");
  if (image_type == USHORT_IMG) {
    std::vector<uint16_t> values = physical;
    fits_write_img(f.get(), TUSHORT, 1, width * height, values.data(), &f.status());
  } else {
    // Passing the values as TUSHORT would make cfitsio report an overflow above 32767, since this
    // image has no offset; as shorts their bits go through unchanged.
    std::vector<short> values(physical.begin(), physical.end());  // modulo 65536
    fits_write_img(f.get(), TSHORT, 1, width * height, values.data(), &f.status());
  }
  f.Check("write image");
  // Closed explicitly so that an error while flushing the last buffers is raised, and the file is
  // complete before anyone reads it.
  f.Close();
}

// A value pattern over the whole 16-bit range, with the extremes planted at the corners.
std::vector<uint16_t> Pattern(uint16_t width, uint16_t height) {
  std::vector<uint16_t> p(size_t{width} * height);
  // 1021 is odd, so the values do not repeat within 65536 pixels and a shifted or swapped pixel
  // shows. The cast wraps them: i = 64 gives 65351 and i = 65 gives 66372 - 65536 = 836.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint16_t>(i * 1021 + 7);
  p.front() = 0;
  p[width - 1] = 65535;
  // 32767 and 32768 lie on either side of the sign change: with BZERO 32768 they are stored as -1
  // and 0, without it as 32767 and -32768.
  p[p.size() - width] = 32767;
  p.back() = 32768;
  p[p.size() / 2] = 1;
  return p;
}

// Goes through GetPixel row by row, giving the same order as Pattern and CfitsioPixels.
std::vector<uint16_t> FramePixels(const TPlaca& frame) {
  std::vector<uint16_t> p;
  for (uint16_t y = 0; y < frame.Height(); ++y)
    for (uint16_t x = 0; x < frame.Width(); ++x) p.push_back(frame.GetPixel(x, y));
  return p;
}

// A card with its value right-aligned in columns 11-30, the fixed format FITS asks of the
// mandatory keywords.
std::string FixedCard(const std::string& key, const std::string& value) {
  // The value may have at most 20 characters, because the unsigned subtraction would wrap beyond
  // that. "37" gets 18 blanks before it.
  return test::RawCard(key, std::string(20 - value.size(), ' ') + value);
}

TEST(CfitsioReadsOurFiles, SavedFrameVerifiesAndReadsBack) {
  ScratchDir dir;
  // At 2 bytes a pixel that is 3034 bytes against FITS blocks of 2880, so just 154 bytes of the
  // second block hold pixels and fitsverify also sees the fill after them.
  const uint16_t w = 37, h = 41;  // 1517 pixels: the data ends early in its second block
  std::vector<std::string> cards = {
      FixedCard("SIMPLE", "T"),
      FixedCard("BITPIX", "16"),
      FixedCard("NAXIS", "2"),
      FixedCard("NAXIS1", "37"),
      FixedCard("NAXIS2", "41"),
      FixedCard("BZERO", "32768"),
      FixedCard("EXPTIME", "60.00"),
      FixedCard("CCD-TEMP", "-10.00"),
      TextCard("DATE-OBS= '2024-01-05T21:14:00'"),
      TextCard("COMMENT   dark frame written by the test"),
  };
  // A flat input unlike the pattern, so the pixels read back later can only match if SetPixel's
  // changes reached the saved file.
  std::vector<uint16_t> loaded(size_t{w} * h, 1000);
  test::WriteBytes(dir.File("in.fit"), test::FitsBytes(cards, test::StoredFromPhysical(loaded)));

  TPlaca frame(nullptr);
  ASSERT_TRUE(frame.LoadFits(dir.File("in.fit"))) << frame.LastError;
  std::vector<uint16_t> pixels = Pattern(w, h);
  for (uint16_t y = 0; y < h; ++y)
    for (uint16_t x = 0; x < w; ++x) ASSERT_TRUE(frame.SetPixel(x, y, pixels[size_t{y} * w + x]));
  // The input has EXPTIME but no EXPOSURE, so these two calls cover both adding a card and
  // replacing one.
  frame.SetKey("EXPOSURE", "5.00", kComment);
  frame.SetKey("EXPTIME", "5.00", kComment);
  const std::string out = dir.File("dk_005.fit");
  ASSERT_TRUE(frame.SaveFits(out));

  Verdict verdict = Fitsverify(out);
  EXPECT_EQ(verdict.errors, 0) << verdict.report;
  EXPECT_EQ(verdict.warnings, 0) << verdict.report;

  EXPECT_EQ(CfitsioPixels(out, USHORT_IMG, w, h), pixels);
  Cfitsio f = Cfitsio::Open(out);
  for (const char* key : {"EXPTIME", "EXPOSURE"}) {
    SCOPED_TRACE(key);
    double seconds = 0;
    char comment[FLEN_COMMENT] = "";
    fits_read_key(f.get(), TDOUBLE, key, &seconds, comment, &f.status());
    f.Check(key);
    EXPECT_EQ(seconds, 5.0);
    EXPECT_STREQ(comment, kComment);
  }
}

TEST(OurReaderLoadsCfitsioFiles, UnsignedAndSignedSixteenBit) {
  struct Case {
    const char* name;
    int image_type;
    bool has_bzero;
  } cases[] = {
      {"unsigned: stored value - 32768, BZERO 32768", USHORT_IMG, true},
      {"signed, no BZERO: 65535 stored as -1, 32768 as -32768", SHORT_IMG, false},
  };
  ScratchDir dir;
  const uint16_t w = 50, h = 40;  // 2000 pixels over two data blocks
  const std::vector<uint16_t> physical = Pattern(w, h);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use the same name; the second replaces the first because Create overwrites.
    const std::string path = dir.File("cfitsio.fit");
    CfitsioWrite(path, c.image_type, w, h, physical);
    const std::string header = test::ReadBytes(path).substr(0, kBlockSize);
    // Confirms that cfitsio really wrote the variant this case is meant to cover before the loader
    // is tried on it.
    EXPECT_EQ(header.find("BZERO   =") != std::string::npos, c.has_bzero);

    TPlaca frame(nullptr);
    ASSERT_TRUE(frame.LoadFits(path)) << frame.LastError;
    EXPECT_EQ(frame.Width(), w);
    EXPECT_EQ(frame.Height(), h);
    EXPECT_EQ(FramePixels(frame), physical);
    // Expected in both cases, even for the signed file that came without a BZERO card.
    EXPECT_EQ(frame.GetKey("BZERO"), "0.0");
  }
}

TEST(OurReaderLoadsCfitsioFiles, LongHeaderPassesThroughAndSavesClean) {
  ScratchDir dir;
  const uint16_t w = 50, h = 40;
  const std::vector<uint16_t> physical = Pattern(w, h);
  const std::string in = dir.File("long.fit");
  CfitsioWrite(in, USHORT_IMG, w, h, physical, [](fitsfile* f, int* status) {
    double exptime = 60.0;
    double ccd_temp = -10.0;
    int binning = 1;
    fits_write_key(f, TDOUBLE, "EXPTIME", &exptime, "exposure time in seconds", status);
    fits_write_key(f, TDOUBLE, "CCD-TEMP", &ccd_temp, "sensor temperature (C)", status);
    fits_write_key(f, TINT, "XBINNING", &binning, nullptr, status);
    fits_write_key(f, TSTRING, "IMAGETYP", const_cast<char*>("Dark Frame"), "frame type", status);
    fits_write_key(f, TSTRING, "DATE-OBS", const_cast<char*>("2024-01-05T21:14:00"),
                   "UT start of exposure", status);
    // Writes the LONGSTRN card announcing the long string convention, which the FILENAME value
    // below uses: it does not fit in one card and runs on in CONTINUE cards.
    fits_write_key_longwarn(f, status);
    fits_write_key_longstr(f, "FILENAME",
                           "/data/observatorio/2024/enero/05/darks/-10C/60s/"
                           "dark_0001_with_a_name_long_enough_to_need_a_continue_card.fits",
                           "original file", status);
    fits_write_comment(f,
                       "A comment long enough that cfitsio spreads it over more than one "
                       "COMMENT card, to see that every card comes through.",
                       status);
    // Identical cards on purpose: repeated HISTORY lines must all survive, in their places.
    for (int i = 0; i < 3; ++i) fits_write_history(f, "calibrated by the capture program", status);
    for (int i = 0; i < 80; ++i) {  // enough cards for a header of three blocks
      char key[16];
      std::snprintf(key, sizeof key, "PARAM%02d", i);
      double value = i * 0.25;
      fits_write_key(f, TDOUBLE, key, &value, "instrument parameter", status);
    }
  });
  const std::vector<std::string> cfitsio_cards = CfitsioCards(in);
  // A FITS block holds 36 cards, so more than 72 proves that the header reaches a third block;
  // without it the test would not cover what it is for.
  ASSERT_GT(cfitsio_cards.size(), 2 * kCardsPerBlock);

  TPlaca frame(nullptr);
  ASSERT_TRUE(frame.LoadFits(in)) << frame.LastError;
  EXPECT_EQ(FramePixels(frame), physical);
  // Every card comes through as cfitsio wrote it, but for BZERO, now holding 0.0.
  ASSERT_EQ(frame.Header.size(), cfitsio_cards.size());
  for (size_t i = 0; i < cfitsio_cards.size(); ++i) {
    SCOPED_TRACE(cfitsio_cards[i]);
    EXPECT_EQ(frame.Header[i], KeywordOf(cfitsio_cards[i]) == "BZERO" ? MakeCard("BZERO", "0.0", "")
                                                                      : cfitsio_cards[i]);
  }
  // cfitsio's number formats are ones the verification can read.
  EXPECT_EQ(StrToFloat(frame.GetKey("EXPTIME")), 60.0) << frame.GetKey("EXPTIME");
  EXPECT_EQ(StrToFloat(frame.GetKey("CCD-TEMP")), -10.0) << frame.GetKey("CCD-TEMP");

  const std::string out = dir.File("saved.fit");
  ASSERT_TRUE(frame.SaveFits(out));
  Verdict verdict = Fitsverify(out);
  EXPECT_EQ(verdict.errors, 0) << verdict.report;
  EXPECT_EQ(verdict.warnings, 0) << verdict.report;
  EXPECT_EQ(CfitsioPixels(out, USHORT_IMG, w, h), physical);
  const std::vector<std::string> saved_cards = CfitsioCards(out);
  // With the card by card comparison below, this shows that saving adds, drops and reorders
  // nothing; BZERO alone changes, back to the offset of the stored values.
  ASSERT_EQ(saved_cards.size(), cfitsio_cards.size());
  for (size_t i = 0; i < saved_cards.size(); ++i) {
    SCOPED_TRACE(cfitsio_cards[i]);
    EXPECT_EQ(saved_cards[i], KeywordOf(cfitsio_cards[i]) == "BZERO"
                                  ? MakeCard("BZERO", "32768.0000", "")
                                  : cfitsio_cards[i]);
  }
}

}  // namespace
}  // namespace calibrella
