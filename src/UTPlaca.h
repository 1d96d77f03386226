// TPlaca: one 16-bit, two-axis FITS frame in memory, and its file layout.
//
// A frame holds its header cards (80 bytes each, byte for byte as they stood in the file,
// without the END card), its size NAXIS1 x NAXIS2 and its pixel grid of physical values
// (stored value + BZERO, modulo 65536). LoadFits reads a file into it; SaveFits writes it
// with BZERO 32768. Files are blocks of 2880 bytes: header cards 36 to a block, then the
// data, big-endian, x varying fastest.
//
// LoadFits reports five expected problems by returning false with a message in LastError
// (no such file, SIMPLE, NAXIS, BITPIX, BSCALE) and three more of its own (header without
// END, a zero size, data cut short). Input/output errors and unreadable numbers are raised
// (platform/Errors.h). A refused frame keeps the previous frame's size and pixels, with
// the refused file's cards in Header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Buffer.h"
#include "platform/Component.h"
#include "platform/FileId.h"

namespace calibrella {

inline constexpr size_t kBlockSize = 2880;
inline constexpr size_t kCardSize = 80;
inline constexpr size_t kCardsPerBlock = kBlockSize / kCardSize;
inline constexpr size_t kValuesPerBlock = kBlockSize / 2;

// The pixel grid: Width() columns of Height() values, indexed [x][y]. Stored as one block
// with y contiguous, column after column, the order in which the stages walk it.
class FITSImageArea {
 public:
  uint16_t Width() const { return width_; }
  uint16_t Height() const { return height_; }
  size_t Count() const { return size_t{width_} * height_; }

  uint16_t* Column(uint16_t x) { return pixels_.data() + size_t{x} * height_; }
  const uint16_t* Column(uint16_t x) const { return pixels_.data() + size_t{x} * height_; }
  uint16_t* Data() { return pixels_.data(); }
  const uint16_t* Data() const { return pixels_.data(); }

  // Gives the grid a new size; pixel values are unspecified afterwards.
  void Reset(uint16_t width, uint16_t height);
  // Takes over a block of memory for its pixels (the next Reset keeps it when it is large
  // enough); the grid is empty until then.
  void Adopt(LargeBuffer<uint16_t>&& block);
  // The size of a frame whose pixels are not held (a header read alone): the memory goes,
  // and the grid has no pixels until the next Reset.
  void SetSize(uint16_t width, uint16_t height);
  bool HasPixels() const { return !size_only_; }

 private:
  LargeBuffer<uint16_t> pixels_;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  bool size_only_ = false;
};

using Card = std::string;  // exactly 80 bytes

class InFile;
class AtomicOutFile;

// A frame file opened for its pixels to be read as a stream of whole rows, from the first
// row on, straight from the file: nothing of the frame is held beyond the rows asked for.
// TPlaca::OpenFits opens it; it stays open until Close or its end.
class FrameStream {
 public:
  FrameStream();
  ~FrameStream();
  FrameStream(FrameStream&&) noexcept;
  FrameStream& operator=(FrameStream&&) noexcept;

  bool IsOpen() const { return file_ != nullptr; }
  uint16_t Width() const { return width_; }
  uint16_t Height() const { return height_; }
  // BZERO modulo 65536: a physical value is the stored value plus this, modulo 65536.
  uint16_t Offset() const { return offset_; }
  // The next `rows` rows as the file holds them: stored values, big-endian, x fastest;
  // rows x Width() x 2 bytes. Raises "Read beyond end of file" past the last row.
  void ReadRows(uint32_t rows, unsigned char* bytes);
  // Rows [y, y + rows) the same way, from wherever they lie, without moving the stream:
  // several threads may read one stream so at once. Raises "Read beyond end of file"
  // past the last row, or where the file ends before them.
  void ReadRowsAt(uint32_t y, uint32_t rows, unsigned char* bytes) const;
  // The identity of the open file as it is now (platform/FileId.h).
  bool Identity(FileId& id) const;
  void Close();

 private:
  friend class TPlaca;
  std::unique_ptr<InFile> file_;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  uint16_t offset_ = 0;
  uint32_t rows_left_ = 0;
  uint64_t data_start_ = 0;  // where the first row lies in the file
};

// Why the last LoadFits or LoadFitsHeader returned false, as a value beside the message
// it left in LastError; kNone after a load that succeeded.
enum class LoadRefusal {
  kNone,
  kNotFound,       // "No se encuentra el fichero " and the name
  kUnknownFormat,  // SIMPLE is not T
  kNotTwoAxes,     // NAXIS is not 2
  kNot16Bit,       // BITPIX is not 16
  kBscaleNotOne,   // BSCALE present and not 1
  kNoEnd,          // the file ends before its END card
  kZeroSize,       // NAXIS1 or NAXIS2 is 0
  kShortData       // the file ends before its last pixel
};

class TPlaca : public TComponent {
 public:
  explicit TPlaca(TComponent* owner);
  ~TPlaca() override;

  std::vector<Card> Header;
  std::string LastError;
  LoadRefusal Refusal = LoadRefusal::kNone;
  FITSImageArea Image;

  bool LoadFits(const std::string& file_name);
  // Everything LoadFits does and checks (including that every pixel value is present in
  // the file) except reading the pixel values: the grid gets the file's size but no
  // pixels (GetPixel gives 0, SetPixel false, until the next LoadFits). For a caller that
  // only looks at cards and sizes.
  bool LoadFitsHeader(const std::string& file_name);
  // Everything LoadFitsHeader does and checks, with the file then kept open in `stream`
  // at its first pixel, for a caller that reads the pixels a band of rows at a time. On a
  // refusal the stream is closed.
  bool OpenFits(const std::string& file_name, FrameStream& stream);
  bool SaveFits(const std::string& file_name);
  // The bytes SaveFits writes, into an output file the caller names (a file of a set that
  // is named together); the header in memory reads BZERO 0.0 again afterwards.
  void WriteFits(AtomicOutFile& out);

  // The identity of the file the last successful LoadFits or LoadFitsHeader read, taken
  // from the open file once it was read; false when there is none or the system could not
  // tell. A name that leads elsewhere meanwhile does not change it.
  bool SourceFileId(FileId& id) const {
    id = source_id_;
    return source_known_;
  }

  uint16_t Width() const { return Image.Width(); }
  uint16_t Height() const { return Image.Height(); }
  uint16_t GetPixel(uint16_t x, uint16_t y) const;
  bool SetPixel(uint16_t x, uint16_t y, uint16_t value);

  // Value text of the first card whose keyword equals key; empty when there is none.
  std::string GetKey(std::string_view key) const;
  // Makes a card from key, value and comment and replaces the last card of that keyword,
  // or appends it.
  void SetKey(std::string_view key, std::string_view value, std::string_view comment);

 private:
  enum class LoadMode { kPixels, kHeader, kStream };
  bool Load(const std::string& file_name, LoadMode mode, FrameStream* stream);
  void ReadPixels(InFile& file, uint64_t data_start, uint16_t offset);
  void WritePixels(AtomicOutFile& out);
  void WriteFileBytes(AtomicOutFile& out);  // the header as it stands, then the pixels

  LargeBuffer<char> io_block_;  // reused chunk buffer for the data, a part for each thread
  FileId source_id_;
  bool source_known_ = false;
};

class AtomicOutFile;

// A frame file written a band of rows at a time, for a frame whose pixels are never held
// whole: the bytes SaveFits writes for the same cards and pixels, and the file appears
// whole or not at all, as SaveFits' does. Bands may be written from several threads at
// once, each its own rows, in any order, and before the header when its size is known.
class FrameWriter {
 public:
  // Opens the file as SaveFits does (a read-only file's attribute cleared first) for a
  // frame of width x height whose header takes header_bytes (HeaderBytes).
  FrameWriter(const std::string& file_name, uint16_t width, uint16_t height, size_t header_bytes);
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // The bytes of the header of a file with these cards.
  static size_t HeaderBytes(const std::vector<Card>& cards);
  // Whether the file is rewritten in place (platform/Files.h): then the header comes first,
  // and nothing is to be written before the file's turn.
  bool RewritesInPlace() const;
  // The file written: the name with its symbolic links followed as the writer found them.
  const std::string& Target() const;
  // Writes the header, the cards with BZERO 32768; false, writing nothing, when it does
  // not take the header_bytes the writer was opened for.
  bool WriteHeader(const std::vector<Card>& cards);
  // Rows [y0, y0 + rows) of the frame from `band`, a grid of the frame's width whose row r
  // holds row y0 + r; `bytes` is the caller's room for rows x width x 2 bytes.
  void WriteRows(const FITSImageArea& band, uint32_t y0, uint32_t rows, unsigned char* bytes);
  // The same from the frame's width columns of column_height pixels each, one after the
  // other, whose row r holds row y0 + r.
  void WriteRows(const uint16_t* columns, size_t column_height, uint32_t y0, uint32_t rows,
                 unsigned char* bytes);
  // WriteRows in two steps, so that the bytes of several bands can go in one write: the
  // file bytes of `rows` rows of such columns into bytes (rows x width x 2), then rows
  // [y0, y0 + rows) written from such bytes.
  void EncodeRows(const uint16_t* columns, size_t column_height, uint32_t rows,
                  unsigned char* bytes) const;
  void WriteEncodedRows(uint32_t y0, uint32_t rows, const unsigned char* bytes);
  // The padding after the last row, then the file flushed and put in place. The header and
  // every row must have been written.
  void Commit();

 private:
  std::unique_ptr<AtomicOutFile> out_;
  uint64_t data_start_ = 0;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
};

// Card helpers, shared by the frame class and its tests.
std::string TrimCard(std::string_view text);  // removes codes <= 32 at both ends
std::string KeywordOf(std::string_view card);
Card MakeCard(std::string_view key, std::string_view value, std::string_view comment);

}  // namespace calibrella
