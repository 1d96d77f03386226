#include "UTPlaca.h"

#include "platform/SystemFeatures.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if CALIBRELLA_HAVE_TARGET_CLONES && defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/NumText.h"
#include "platform/Parallel.h"

namespace calibrella {
namespace {

constexpr size_t kValueFirst = 9;  // value field: columns 10 to 79, counted from 1
constexpr size_t kValueLength = 70;
constexpr size_t kPaddedValue = 20;
constexpr uint16_t kTile = 64;  // rows moved per call are a multiple of this
constexpr size_t kChunkBytes = size_t{2} << 20;

const char kNotFound[] = "No se encuentra el fichero ";
const char kUnknownFormat[] = "Formato FITS Desconocido";
const char kNotTwoAxes[] = "Solo se admiten FITS bidimensionales";
const char kNot16Bit[] = "Solo se admiten FITS de 16 bits";
const char kBscaleNotOne[] = "BSCALE no es igual a 1";
const char kNoEnd[] = "Cabecera FITS incompleta: el fichero termina antes de la tarjeta END";
const char kZeroSize[] = "Dimensiones FITS nulas: NAXIS1 o NAXIS2 vale 0";
const char kShortData[] = "Datos FITS incompletos: el fichero termina antes del último píxel";

// Rows moved per write call: whole tiles, up to about two megabytes. SaveFits passes the
// turn to write from thread to thread once a chunk, and each pass costs a thread's wake-up;
// chunks of two megabytes rather than one made it about 7% faster.
uint16_t ChunkRows(uint16_t width, uint16_t height) {
  size_t rows = kChunkBytes / (size_t{width} * 2);
  rows = std::max<size_t>(kTile, rows / kTile * kTile);
  return static_cast<uint16_t>(std::min<size_t>(rows, height));
}

// LoadFits splits the rows among threads in bands of whole chunks; each thread reads its
// chunks from the file itself and decodes them into the grid, so the bytes are transposed
// on the processor that read them (a thread that read ahead for another made loading
// slower on our virtual machines, where data crossing processors is slow). A thread whose
// band is done takes the chunks still left at the end of another's, so a thread that
// starts late or runs slowly (a busy processor) holds the others up little. Chunks are
// whole groups of kGroupRows rows: two threads meet in a cache line only where a column
// begins in the middle of one, and every chunk but the last is whole 16 x 16 blocks.
constexpr uint32_t kGroupRows = 32;
// Chunks of about 256 KiB at most (one group at least), which stay in the processor's own
// cache while they are decoded.
constexpr size_t kReadChunkBytes = size_t{256} << 10;
// SaveFits encodes chunks on up to this many threads, each writing the chunk it encoded
// when its turn comes. The writes are most of the time and happen one at a time: one
// thread encodes the next chunk while another writes (three or four were no faster).
constexpr size_t kWriteLanes = 2;

uint32_t ReadChunkRows(uint16_t width, uint16_t height) {
  const size_t groups = std::max<size_t>(1, kReadChunkBytes / (size_t{width} * 2 * kGroupRows));
  return static_cast<uint32_t>(std::min<size_t>(height, groups * kGroupRows));
}

// The bands of chunks of a frame's rows: band k's thread takes its chunks from the front,
// and once its band is done, chunks from the back of the others' bands.
class ReadBands {
 public:
  static constexpr size_t kNone = SIZE_MAX;
  ReadBands(size_t chunks, size_t bands) : left_(bands) {
    for (size_t k = 0; k < bands; ++k)
      left_[k].store(Pack(PieceBegin(chunks, bands, k), PieceBegin(chunks, bands, k + 1)));
  }
  // The next chunk for band k's thread; kNone when no band has any left.
  size_t Next(size_t k) {
    if (const size_t c = Take(k, true); c != kNone) return c;
    for (size_t j = 1; j < left_.size(); ++j)
      if (const size_t c = Take((k + j) % left_.size(), false); c != kNone) return c;
    return kNone;
  }

 private:
  // A band's chunks left, [front, back), in one word, so that its owner and another thread
  // never take the same chunk.
  static uint64_t Pack(uint64_t front, uint64_t back) { return front | back << 32; }
  size_t Take(size_t k, bool front) {
    uint64_t seen = left_[k].load();
    for (;;) {
      const uint64_t f = seen & 0xFFFFFFFFu, b = seen >> 32;
      if (f >= b) return kNone;
      const uint64_t now = front ? Pack(f + 1, b) : Pack(f, b - 1);
      if (left_[k].compare_exchange_weak(seen, now)) return front ? f : b - 1;
    }
  }

  std::vector<std::atomic<uint64_t>> left_;
};

// The threads SaveFits encodes a frame of this size on, for chunks of chunk_rows rows.
size_t WriteLanes(uint16_t width, uint16_t height, uint32_t chunk_rows) {
  const size_t chunks = (size_t{height} + chunk_rows - 1) / chunk_rows;
  return std::max<size_t>(1,
                          std::min(kWriteLanes, WorkerPieces(chunks, size_t{chunk_rows} * width)));
}

// Each thread's part of the chunk buffer: rows of `width`, rounded up to whole pages, so
// that the threads' parts lie apart.
size_t SlotBytes(uint32_t rows, uint16_t width) {
  constexpr size_t kPage = 4096;
  return (size_t{rows} * width * 2 + kPage - 1) / kPage * kPage;
}

// Eight 16-bit lanes: an SSE2 register on x86-64, a GCC/Clang vector elsewhere (NEON on
// arm64). Every operation is integer and lane-wise, so each form gives the same bytes.
#if defined(__SSE2__)
using Lanes = __m128i;
inline Lanes LoadLanes(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void StoreLanes(void* p, Lanes v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline Lanes SplatLanes(uint16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline Lanes AddLanes(Lanes a, Lanes b) { return _mm_add_epi16(a, b); }
inline Lanes XorLanes(Lanes a, Lanes b) { return _mm_xor_si128(a, b); }
inline Lanes SwapBytes(Lanes v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }
inline Lanes Low16(Lanes a, Lanes b) { return _mm_unpacklo_epi16(a, b); }
inline Lanes High16(Lanes a, Lanes b) { return _mm_unpackhi_epi16(a, b); }
inline Lanes Low32(Lanes a, Lanes b) { return _mm_unpacklo_epi32(a, b); }
inline Lanes High32(Lanes a, Lanes b) { return _mm_unpackhi_epi32(a, b); }
inline Lanes Low64(Lanes a, Lanes b) { return _mm_unpacklo_epi64(a, b); }
inline Lanes High64(Lanes a, Lanes b) { return _mm_unpackhi_epi64(a, b); }
#else
typedef uint16_t Lanes __attribute__((vector_size(16)));
inline Lanes LoadLanes(const void* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreLanes(void* p, Lanes v) { std::memcpy(p, &v, sizeof v); }
inline Lanes SplatLanes(uint16_t v) { return Lanes{} + v; }
inline Lanes AddLanes(Lanes a, Lanes b) { return a + b; }
inline Lanes XorLanes(Lanes a, Lanes b) { return a ^ b; }
inline Lanes SwapBytes(Lanes v) { return (v << 8) | (v >> 8); }
// The interleaves of the x86 unpack instructions, lane by lane: a's lanes are 0-7, b's 8-15.
template <int... kLane>
inline Lanes Pick(Lanes a, Lanes b) {
#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 12)
  return __builtin_shufflevector(a, b, kLane...);
#else
  Lanes r;
  int i = 0;
  ((r[i++] = kLane < 8 ? a[kLane] : b[kLane - 8]), ...);
  return r;
#endif
}
inline Lanes Low16(Lanes a, Lanes b) { return Pick<0, 8, 1, 9, 2, 10, 3, 11>(a, b); }
inline Lanes High16(Lanes a, Lanes b) { return Pick<4, 12, 5, 13, 6, 14, 7, 15>(a, b); }
inline Lanes Low32(Lanes a, Lanes b) { return Pick<0, 1, 8, 9, 2, 3, 10, 11>(a, b); }
inline Lanes High32(Lanes a, Lanes b) { return Pick<4, 5, 12, 13, 6, 7, 14, 15>(a, b); }
inline Lanes Low64(Lanes a, Lanes b) { return Pick<0, 1, 2, 3, 8, 9, 10, 11>(a, b); }
inline Lanes High64(Lanes a, Lanes b) { return Pick<4, 5, 6, 7, 12, 13, 14, 15>(a, b); }
#endif

// Transposes an 8 x 8 block of 16-bit values held as eight rows: afterwards r[c] holds
// what was column c.
inline void Transpose8x8(Lanes r[8]) {
  const Lanes a0 = Low16(r[0], r[1]);
  const Lanes a1 = High16(r[0], r[1]);
  const Lanes a2 = Low16(r[2], r[3]);
  const Lanes a3 = High16(r[2], r[3]);
  const Lanes a4 = Low16(r[4], r[5]);
  const Lanes a5 = High16(r[4], r[5]);
  const Lanes a6 = Low16(r[6], r[7]);
  const Lanes a7 = High16(r[6], r[7]);
  const Lanes b0 = Low32(a0, a2);
  const Lanes b1 = High32(a0, a2);
  const Lanes b2 = Low32(a1, a3);
  const Lanes b3 = High32(a1, a3);
  const Lanes b4 = Low32(a4, a6);
  const Lanes b5 = High32(a4, a6);
  const Lanes b6 = Low32(a5, a7);
  const Lanes b7 = High32(a5, a7);
  r[0] = Low64(b0, b4);
  r[1] = High64(b0, b4);
  r[2] = Low64(b1, b5);
  r[3] = High64(b1, b5);
  r[4] = Low64(b2, b6);
  r[5] = High64(b2, b6);
  r[6] = Low64(b3, b7);
  r[7] = High64(b3, b7);
}

// File rows y0 .. y0 + rows - 1 (big-endian, x fastest) into the grid's columns x0 ..
// width - 1, adding the offset modulo 65536. Blocks of 8 x 8 go through the vector lanes;
// the edges one by one. Rows go in bands of kBand: a column's part of a band is 64 bytes,
// in at most two cache lines, those of its first and its last row, and these are
// prefetched for the columns a few blocks ahead (hardware prefetch misses this pattern).
// Bands of 64 rows left the middle one of three lines unprefetched in every column that
// begins mid-line, which made loading and saving twice as slow. The grid is reached
// through a raw pointer and a hoisted height: stores through a uint16_t* could alias the
// grid's own size fields, which the compiler then reloads.
constexpr uint32_t kBand = 32;
constexpr uint32_t kAhead = 32;  // columns prefetched ahead
void DecodeColumns(const unsigned char* bytes, uint32_t y0, uint32_t rows, uint16_t offset,
                   FITSImageArea& image, uint32_t x0) {
  const uint32_t width = image.Width();
  const size_t height = image.Height();
  uint16_t* const grid = image.Data() + y0;
  const size_t stride = size_t{width} * 2;
  const Lanes add = SplatLanes(offset);
  const uint32_t full_rows = rows / 8 * 8;
  const uint32_t full_cols = x0 + (width - x0) / 8 * 8;
  for (uint32_t t0 = 0; t0 < full_rows; t0 += kBand) {
    const uint32_t t1 = std::min(full_rows, t0 + kBand);
    for (uint32_t x = x0; x < full_cols; x += 8) {
      const uint32_t ahead = std::min(x + kAhead, full_cols - 8);
      for (uint32_t c = 0; c < 8; ++c) {
        uint16_t* column = grid + (ahead + c) * height;
        __builtin_prefetch(column + t0, 1);
        __builtin_prefetch(column + t1 - 1, 1);
      }
      for (uint32_t t = t0; t < t1; t += 8) {
        Lanes r[8];
        for (int i = 0; i < 8; ++i)
          r[i] = AddLanes(SwapBytes(LoadLanes(bytes + (t + i) * stride + size_t{x} * 2)), add);
        Transpose8x8(r);
        for (int c = 0; c < 8; ++c) StoreLanes(grid + (x + c) * height + t, r[c]);
      }
    }
  }
  auto one = [&](uint32_t x, uint32_t t) {
    const unsigned char* p = bytes + t * stride + size_t{x} * 2;
    grid[x * height + t] = static_cast<uint16_t>(((p[0] << 8) | p[1]) + offset);
  };
  for (uint32_t t = 0; t < full_rows; ++t)
    for (uint32_t x = full_cols; x < width; ++x) one(x, t);
  for (uint32_t t = full_rows; t < rows; ++t)
    for (uint32_t x = x0; x < width; ++x) one(x, t);
}

#if CALIBRELLA_HAVE_TARGET_CLONES && defined(__x86_64__)
// The same with AVX2 where the processor has it: blocks of 16 x 16, two 8 x 8 transposes
// in the two halves of each register at once, half the loads, stores and shuffles a pixel.
// Gives the columns it leaves (beyond the last whole block of 16) to DecodeColumns, and
// so the same bytes.
using Wide = __m256i;
__attribute__((target("avx2"))) inline Wide LoadWide(const unsigned char* p, Wide add) {
  const Wide v = _mm256_loadu_si256(reinterpret_cast<const Wide*>(p));
  return _mm256_add_epi16(_mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8)), add);
}
// Transposes the 8 x 8 block in each half of eight registers.
__attribute__((target("avx2"))) inline void TransposeHalves(Wide r[8]) {
  const Wide a0 = _mm256_unpacklo_epi16(r[0], r[1]);
  const Wide a1 = _mm256_unpackhi_epi16(r[0], r[1]);
  const Wide a2 = _mm256_unpacklo_epi16(r[2], r[3]);
  const Wide a3 = _mm256_unpackhi_epi16(r[2], r[3]);
  const Wide a4 = _mm256_unpacklo_epi16(r[4], r[5]);
  const Wide a5 = _mm256_unpackhi_epi16(r[4], r[5]);
  const Wide a6 = _mm256_unpacklo_epi16(r[6], r[7]);
  const Wide a7 = _mm256_unpackhi_epi16(r[6], r[7]);
  const Wide b0 = _mm256_unpacklo_epi32(a0, a2);
  const Wide b1 = _mm256_unpackhi_epi32(a0, a2);
  const Wide b2 = _mm256_unpacklo_epi32(a1, a3);
  const Wide b3 = _mm256_unpackhi_epi32(a1, a3);
  const Wide b4 = _mm256_unpacklo_epi32(a4, a6);
  const Wide b5 = _mm256_unpackhi_epi32(a4, a6);
  const Wide b6 = _mm256_unpacklo_epi32(a5, a7);
  const Wide b7 = _mm256_unpackhi_epi32(a5, a7);
  r[0] = _mm256_unpacklo_epi64(b0, b4);
  r[1] = _mm256_unpackhi_epi64(b0, b4);
  r[2] = _mm256_unpacklo_epi64(b1, b5);
  r[3] = _mm256_unpackhi_epi64(b1, b5);
  r[4] = _mm256_unpacklo_epi64(b2, b6);
  r[5] = _mm256_unpackhi_epi64(b2, b6);
  r[6] = _mm256_unpacklo_epi64(b3, b7);
  r[7] = _mm256_unpackhi_epi64(b3, b7);
}
__attribute__((target("avx2"))) void DecodeRowsAvx2(const unsigned char* bytes, uint32_t y0,
                                                    uint32_t rows, uint16_t offset,
                                                    FITSImageArea& image) {
  const uint32_t width = image.Width();
  const size_t height = image.Height();
  uint16_t* const grid = image.Data() + y0;
  const size_t stride = size_t{width} * 2;
  const Wide add = _mm256_set1_epi16(static_cast<short>(offset));
  const uint32_t full_rows = rows / 16 * 16;
  const uint32_t full_cols = width / 16 * 16;
  for (uint32_t t0 = 0; t0 < full_rows; t0 += kBand) {
    const uint32_t t1 = std::min(full_rows, t0 + kBand);
    for (uint32_t x = 0; x < full_cols; x += 16) {
      const uint32_t ahead = std::min(x + kAhead, full_cols - 16);
      for (uint32_t c = 0; c < 16; ++c) {
        uint16_t* column = grid + (ahead + c) * height;
        __builtin_prefetch(column + t0, 1);
        __builtin_prefetch(column + t1 - 1, 1);
      }
      for (uint32_t t = t0; t < t1; t += 16) {
        // Rows t .. t + 7 in r, t + 8 .. t + 15 in s; the low halves hold columns x .. x + 7.
        Wide r[8], s[8];
        const unsigned char* p = bytes + t * stride + size_t{x} * 2;
        for (int i = 0; i < 8; ++i) r[i] = LoadWide(p + i * stride, add);
        for (int i = 0; i < 8; ++i) s[i] = LoadWide(p + (8 + i) * stride, add);
        TransposeHalves(r);
        TransposeHalves(s);
        for (int c = 0; c < 8; ++c) {
          _mm256_storeu_si256(reinterpret_cast<Wide*>(grid + (x + c) * height + t),
                              _mm256_permute2x128_si256(r[c], s[c], 0x20));
          _mm256_storeu_si256(reinterpret_cast<Wide*>(grid + (x + 8 + c) * height + t),
                              _mm256_permute2x128_si256(r[c], s[c], 0x31));
        }
      }
    }
  }
  // The last rows of the whole blocks' columns, then the columns beyond them.
  if (full_rows < rows) {
    DecodeColumns(bytes + full_rows * stride, y0 + full_rows, rows - full_rows, offset, image, 0);
  }
  if (full_cols < width) DecodeColumns(bytes, y0, full_rows, offset, image, full_cols);
}
#endif

void DecodeRows(const unsigned char* bytes, uint32_t y0, uint32_t rows, uint16_t offset,
                FITSImageArea& image) {
#if CALIBRELLA_HAVE_TARGET_CLONES && defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return DecodeRowsAvx2(bytes, y0, rows, offset, image);
#endif
  DecodeColumns(bytes, y0, rows, offset, image, 0);
}

// The grid's rows y0 .. y0 + rows - 1 into file bytes: v - 32768, big-endian, x fastest.
// Rows [y0, y0 + rows) of a grid of `width` columns of `height` pixels each.
void EncodeRows(const uint16_t* columns, uint32_t width, size_t height, uint32_t y0, uint32_t rows,
                unsigned char* bytes) {
  const uint16_t* const grid = columns + y0;
  const size_t stride = size_t{width} * 2;
  const Lanes flip = SplatLanes(0x8000);
  const uint32_t full_rows = rows / 8 * 8;
  const uint32_t full_cols = width / 8 * 8;
  for (uint32_t t0 = 0; t0 < full_rows; t0 += kBand) {
    const uint32_t t1 = std::min(full_rows, t0 + kBand);
    for (uint32_t x = 0; x < full_cols; x += 8) {
      const uint32_t ahead = std::min(x + kAhead, full_cols - 8);
      for (uint32_t c = 0; c < 8; ++c) {
        const uint16_t* column = grid + (ahead + c) * height;
        __builtin_prefetch(column + t0);
        __builtin_prefetch(column + t1 - 1);
      }
      for (uint32_t t = t0; t < t1; t += 8) {
        Lanes r[8];
        for (int c = 0; c < 8; ++c) r[c] = LoadLanes(grid + (x + c) * height + t);
        Transpose8x8(r);
        for (int i = 0; i < 8; ++i)
          StoreLanes(bytes + (t + i) * stride + size_t{x} * 2, SwapBytes(XorLanes(r[i], flip)));
      }
    }
  }
  auto one = [&](uint32_t x, uint32_t t) {
    const uint16_t v = grid[x * height + t];
    unsigned char* p = bytes + t * stride + size_t{x} * 2;
    // v - 32768 as big-endian two's complement: the high byte's top bit inverted.
    p[0] = static_cast<unsigned char>((v >> 8) ^ 0x80);
    p[1] = static_cast<unsigned char>(v & 0xFF);
  };
  for (uint32_t t = 0; t < full_rows; ++t)
    for (uint32_t x = full_cols; x < width; ++x) one(x, t);
  for (uint32_t t = full_rows; t < rows; ++t)
    for (uint32_t x = 0; x < width; ++x) one(x, t);
}

void EncodeRows(const FITSImageArea& image, uint32_t y0, uint32_t rows, unsigned char* bytes) {
  EncodeRows(image.Data(), image.Width(), image.Height(), y0, rows, bytes);
}

// Whether a card, trimmed of codes <= 32 at both ends, reads END.
bool IsEndCard(std::string_view card) { return TrimCard(card) == "END"; }

// Reads whole blocks from the start and counts the cards before the first END card;
// false when the file ends first.
bool CountCardsBeforeEnd(InFile& file, char* block, uint64_t& cards) {
  cards = 0;
  for (;;) {
    const size_t got = file.Read(block, kBlockSize);
    for (size_t c = 0; c < got / kCardSize; ++c, ++cards) {
      if (IsEndCard(std::string_view(block + c * kCardSize, kCardSize))) return true;
    }
    if (got < kBlockSize) return false;
  }
}

}  // namespace

std::string TrimCard(std::string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return std::string(text.substr(b, e - b));
}

std::string KeywordOf(std::string_view card) { return TrimCard(card.substr(0, 8)); }

Card MakeCard(std::string_view key, std::string_view value, std::string_view comment) {
  std::string card(key.substr(0, 8));
  card.resize(8, ' ');
  card += "= ";
  std::string v(value);
  if (IsNumeric(value)) {
    if (v.size() < kPaddedValue) v.insert(0, kPaddedValue - v.size(), ' ');
  } else {
    if (v.size() < kPaddedValue) v.resize(kPaddedValue, ' ');
    v = "'" + v + "'";
  }
  card += v;
  if (!comment.empty()) {
    card += " / ";
    card += comment;
  }
  card.resize(kCardSize, ' ');
  return card;
}

void FITSImageArea::Reset(uint16_t width, uint16_t height) {
  pixels_.Resize(size_t{width} * height);
  width_ = width;
  height_ = height;
  size_only_ = false;
}

void FITSImageArea::Adopt(LargeBuffer<uint16_t>&& block) {
  pixels_ = std::move(block);
  pixels_.Resize(0);
  width_ = height_ = 0;
  size_only_ = false;
}

void FITSImageArea::SetSize(uint16_t width, uint16_t height) {
  pixels_.Release();
  width_ = width;
  height_ = height;
  size_only_ = true;
}

TPlaca::TPlaca(TComponent* owner) : TComponent(owner), LastError("UTPlaca BETA") {}

TPlaca::~TPlaca() = default;

std::string TPlaca::GetKey(std::string_view key) const {
  for (const Card& card : Header) {
    if (KeywordOf(card) != key) continue;
    std::string_view field = std::string_view(card).substr(kValueFirst, kValueLength);
    size_t slash = field.find('/');
    if (slash != std::string_view::npos) field = field.substr(0, slash);
    std::string value = TrimCard(field);
    if (!value.empty() && value.front() == '\'') value.erase(0, 1);
    if (!value.empty() && value.back() == '\'') value.pop_back();
    return TrimCard(value);
  }
  return std::string();
}

namespace {

// Replaces the last card of the key in `header`, or appends it.
void SetCard(std::vector<Card>& header, std::string_view key, std::string_view value,
             std::string_view comment) {
  Card card = MakeCard(key, value, comment);
  for (auto it = header.rbegin(); it != header.rend(); ++it) {
    if (KeywordOf(*it) == key) {
      *it = std::move(card);
      return;
    }
  }
  header.push_back(std::move(card));
}

// The header blocks of a file written with these cards: the cards, END, blanks to the
// end of the last block.
std::string HeaderBlocks(const std::vector<Card>& cards) {
  std::string header;
  header.reserve((cards.size() + 1 + kCardsPerBlock) * kCardSize);
  for (const Card& card : cards) header += card;
  header += "END";
  header.resize(header.size() + kCardSize - 3, ' ');
  header.resize((header.size() + kBlockSize - 1) / kBlockSize * kBlockSize, ' ');
  return header;
}

// The zeros that fill the data's last block.
size_t DataPadding(uint64_t pixels) {
  const size_t tail = static_cast<size_t>((pixels * 2) % kBlockSize);
  return tail == 0 ? 0 : kBlockSize - tail;
}

// The cards as SaveFits writes them: BZERO 32768.
std::vector<Card> CardsWritten(const std::vector<Card>& cards) {
  std::vector<Card> written = cards;
  SetCard(written, "BZERO", "32768.0000", "");
  return written;
}

}  // namespace

void TPlaca::SetKey(std::string_view key, std::string_view value, std::string_view comment) {
  SetCard(Header, key, value, comment);
}

uint16_t TPlaca::GetPixel(uint16_t x, uint16_t y) const {
  if (x >= Image.Width() || y >= Image.Height() || !Image.HasPixels()) return 0;
  return Image.Column(x)[y];
}

bool TPlaca::SetPixel(uint16_t x, uint16_t y, uint16_t value) {
  if (x >= Image.Width() || y >= Image.Height() || !Image.HasPixels()) return false;
  Image.Column(x)[y] = value;
  return true;
}

FrameStream::FrameStream() = default;
FrameStream::~FrameStream() = default;
FrameStream::FrameStream(FrameStream&&) noexcept = default;
FrameStream& FrameStream::operator=(FrameStream&&) noexcept = default;

void FrameStream::ReadRows(uint32_t rows, unsigned char* bytes) {
  if (file_ == nullptr || rows > rows_left_) throw EInOutError(io_code::kReadBeyondEnd);
  file_->ReadExactly(bytes, size_t{rows} * width_ * 2);
  rows_left_ -= rows;
}

void FrameStream::ReadRowsAt(uint32_t y, uint32_t rows, unsigned char* bytes) const {
  if (file_ == nullptr || y > height_ || rows > height_ - y)
    throw EInOutError(io_code::kReadBeyondEnd);
  const uint64_t stride = uint64_t{width_} * 2;
  file_->ReadExactlyAt(bytes, size_t{rows} * stride, data_start_ + uint64_t{y} * stride);
}

bool FrameStream::Identity(FileId& id) const { return file_ != nullptr && file_->Identity(id); }

void FrameStream::Close() {
  file_.reset();
  width_ = height_ = offset_ = 0;
  rows_left_ = 0;
  data_start_ = 0;
}

bool TPlaca::LoadFits(const std::string& file_name) {
  return Load(file_name, LoadMode::kPixels, nullptr);
}

bool TPlaca::LoadFitsHeader(const std::string& file_name) {
  return Load(file_name, LoadMode::kHeader, nullptr);
}

bool TPlaca::OpenFits(const std::string& file_name, FrameStream& stream) {
  stream.Close();
  return Load(file_name, LoadMode::kStream, &stream);
}

bool TPlaca::Load(const std::string& file_name, LoadMode mode, FrameStream* stream) {
  if (!FileExists(file_name)) {
    LastError = kNotFound + file_name;
    Refusal = LoadRefusal::kNotFound;
    return false;
  }
  source_known_ = false;
  auto opened = std::make_unique<InFile>(file_name);
  InFile& file = *opened;
  Header.clear();

  // Header: whole blocks of cards up to the first card that reads END. The END card is
  // found before any card is kept, so a file that never reaches it (a large file that is
  // no frame at all) is refused without being held in memory as cards.
  char block[kBlockSize];
  uint64_t cards = 0;
  if (!CountCardsBeforeEnd(file, block, cards)) {
    LastError = kNoEnd;
    Refusal = LoadRefusal::kNoEnd;
    return false;
  }
  file.Seek(0);
  for (uint64_t left = cards; left > 0;) {
    const size_t got = file.Read(block, kBlockSize);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kCardsPerBlock));
    if (got / kCardSize < n) throw EInOutError(io_code::kReadBeyondEnd);  // shrank meanwhile
    for (size_t c = 0; c < n; ++c) Header.emplace_back(block + c * kCardSize, kCardSize);
    left -= n;
  }
  const uint64_t header_blocks = cards / kCardsPerBlock + 1;

  if (GetKey("SIMPLE") != "T") {
    LastError = kUnknownFormat;
    Refusal = LoadRefusal::kUnknownFormat;
    return false;
  }
  if (GetKey("NAXIS") != "2") {
    LastError = kNotTwoAxes;
    Refusal = LoadRefusal::kNotTwoAxes;
    return false;
  }
  if (GetKey("BITPIX") != "16") {
    LastError = kNot16Bit;
    Refusal = LoadRefusal::kNot16Bit;
    return false;
  }
  std::string bscale = GetKey("BSCALE");
  if (!bscale.empty() && StrToFloat(bscale) != 1.0) {
    LastError = kBscaleNotOne;
    Refusal = LoadRefusal::kBscaleNotOne;
    return false;
  }
  std::string bzero = GetKey("BZERO");
  auto offset = static_cast<uint16_t>(
      bzero.empty() ? 0 : static_cast<uint64_t>(RoundHalfEven(StrToFloat(bzero))));
  auto width = static_cast<uint16_t>(StrToInt(GetKey("NAXIS1")));
  auto height = static_cast<uint16_t>(StrToInt(GetKey("NAXIS2")));
  if (width == 0 || height == 0) {
    LastError = kZeroSize;
    Refusal = LoadRefusal::kZeroSize;
    return false;
  }
  // Everything must be there before the grid is touched: a short file is refused whole.
  uint64_t data_start = header_blocks * kBlockSize;
  uint64_t data_bytes = uint64_t{width} * height * 2;
  if (file.size() < data_start || file.size() - data_start < data_bytes) {
    LastError = kShortData;
    Refusal = LoadRefusal::kShortData;
    return false;
  }

  if (mode != LoadMode::kPixels) {
    // Only the size: no grid is asked for, so looking at a huge frame's header costs no
    // memory for its pixels.
    Image.SetSize(width, height);
    SetKey("BZERO", "0.0", "");
    source_known_ = file.Identity(source_id_);
    Refusal = LoadRefusal::kNone;
    if (mode == LoadMode::kStream) {
      file.Seek(data_start);
      stream->file_ = std::move(opened);
      stream->width_ = width;
      stream->height_ = height;
      stream->offset_ = offset;
      stream->rows_left_ = height;
      stream->data_start_ = data_start;
    }
    return true;
  }
  Image.Reset(width, height);
  try {
    ReadPixels(file, data_start, offset);
  } catch (...) {
    // A frame that could not be read whole is not handed on as if it were.
    Image.Reset(0, 0);
    throw;
  }
  SetKey("BZERO", "0.0", "");
  source_known_ = file.Identity(source_id_);
  Refusal = LoadRefusal::kNone;
  return true;
}

// The frame's rows in chunks over Workers() threads (ReadBands). The failure raised is that
// of the first chunk in file order that failed, the one a single thread reading in order
// meets; the chunks after it are left unread.
void TPlaca::ReadPixels(InFile& file, uint64_t data_start, uint16_t offset) {
  const uint16_t width = Image.Width();
  const uint16_t height = Image.Height();
  const size_t stride = size_t{width} * 2;
  const uint32_t chunk_rows = ReadChunkRows(width, height);
  const size_t chunks = (size_t{height} + chunk_rows - 1) / chunk_rows;
  const size_t threads = std::max<size_t>(1, WorkerPieces(chunks, size_t{chunk_rows} * width));
  const size_t slot = SlotBytes(chunk_rows, width);
  io_block_.Resize(threads * slot);
  ReadBands bands(chunks, threads);
  std::mutex failure_lock;
  size_t failed_chunk = ReadBands::kNone;
  std::exception_ptr failure;
  std::atomic<size_t> first_failed{ReadBands::kNone};
  OnThreads(threads, [&](size_t k) {
    auto* bytes = reinterpret_cast<unsigned char*>(io_block_.data() + k * slot);
    for (size_t c = bands.Next(k); c != ReadBands::kNone; c = bands.Next(k)) {
      if (c > first_failed.load()) continue;
      const auto y0 = static_cast<uint32_t>(c * chunk_rows);
      const uint32_t rows = std::min<uint32_t>(chunk_rows, height - y0);
      try {
        file.ReadExactlyAt(bytes, rows * stride, data_start + y0 * uint64_t{stride});
      } catch (...) {
        const std::lock_guard<std::mutex> hold(failure_lock);
        if (c < failed_chunk) {
          failed_chunk = c;
          failure = std::current_exception();
          first_failed.store(c);
        }
        continue;
      }
      DecodeRows(bytes, y0, rows, offset, Image);
    }
  });
  if (failure) std::rethrow_exception(failure);
}

namespace {

// The turns of SaveFits' encoding threads: chunks are claimed in file order, and each is
// written when every chunk before it has been, so the file grows as one thread writing in
// order makes it grow. Claiming in order also means the thread whose turn is awaited holds
// an earlier chunk and never waits itself for a later one, however many threads run.
class WriteTurns {
 public:
  size_t Claim() { return claimed_.fetch_add(1); }
  // Waits until chunk c may be written; false when an earlier write failed.
  bool Wait(size_t c) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return next_ == c || stopped_; });
    return !stopped_;
  }
  // Chunk c is written; the next one may go.
  void Pass(size_t c) {
    Set([&] { next_ = c + 1; });
  }
  // A write failed: no later chunk is written.
  void Stop() {
    Set([&] { stopped_ = true; });
  }

 private:
  template <typename Change>
  void Set(const Change& change) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      change();
    }
    changed_.notify_all();
  }

  std::atomic<size_t> claimed_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  size_t next_ = 0;
  bool stopped_ = false;
};

}  // namespace

// The pixel data in chunks of up to two megabytes, encoded on up to kWriteLanes threads and
// written in order (WriteTurns); after a failed write nothing more is written, and the
// failure is raised once every thread has stopped.
void TPlaca::WritePixels(AtomicOutFile& out) {
  const uint16_t width = Image.Width();
  const uint16_t height = Image.Height();
  const size_t stride = size_t{width} * 2;
  const uint32_t chunk_rows = ChunkRows(width, height);
  const size_t chunks = (size_t{height} + chunk_rows - 1) / chunk_rows;
  const size_t lanes = WriteLanes(width, height, chunk_rows);
  const size_t slot = SlotBytes(chunk_rows, width);
  io_block_.Resize(lanes * slot);
  WriteTurns turns;
  OnThreads(lanes, [&](size_t lane) {
    auto* bytes = reinterpret_cast<unsigned char*>(io_block_.data() + lane * slot);
    for (size_t c = turns.Claim(); c < chunks; c = turns.Claim()) {
      const auto y0 = static_cast<uint32_t>(c * chunk_rows);
      const uint32_t rows = std::min<uint32_t>(chunk_rows, height - y0);
      EncodeRows(Image, y0, rows, bytes);
      if (!turns.Wait(c)) return;
      try {
        out.Write(bytes, rows * stride);
      } catch (...) {
        turns.Stop();
        throw;
      }
      turns.Pass(c);
    }
  });
}

bool TPlaca::SaveFits(const std::string& file_name) {
  SetKey("BZERO", "32768.0000", "");
  // Whatever happens, the header in memory reads BZERO 0.0 again afterwards.
  struct RestoreBzero {
    TPlaca* frame;
    ~RestoreBzero() { frame->SetKey("BZERO", "0.0", ""); }
  } restore{this};

  // A read-only frame is replaced: its read-only attribute (on POSIX systems, the owner's
  // write permission) is cleared first, its other attributes stay.
  if (FileExists(file_name)) ClearReadOnly(file_name);
  AtomicOutFile out(file_name, WriteErrors::kInOut);
  WriteFileBytes(out);
  out.Commit();
  return true;
}

void TPlaca::WriteFits(AtomicOutFile& out) {
  SetKey("BZERO", "32768.0000", "");
  struct RestoreBzero {
    TPlaca* frame;
    ~RestoreBzero() { frame->SetKey("BZERO", "0.0", ""); }
  } restore{this};
  WriteFileBytes(out);
}

void TPlaca::WriteFileBytes(AtomicOutFile& out) {
  const std::string header = HeaderBlocks(Header);
  out.Write(header.data(), header.size());
  if (Image.Count() > 0) {
    WritePixels(out);
    const std::vector<char> zeros(DataPadding(Image.Count()), 0);
    if (!zeros.empty()) out.Write(zeros.data(), zeros.size());
  }
}

FrameWriter::FrameWriter(const std::string& file_name, uint16_t width, uint16_t height,
                         size_t header_bytes)
    : data_start_(header_bytes), width_(width), height_(height) {
  if (FileExists(file_name)) ClearReadOnly(file_name);
  out_ = std::make_unique<AtomicOutFile>(file_name, WriteErrors::kInOut);
}

FrameWriter::~FrameWriter() = default;

size_t FrameWriter::HeaderBytes(const std::vector<Card>& cards) {
  return HeaderBlocks(CardsWritten(cards)).size();
}

bool FrameWriter::RewritesInPlace() const { return out_->RewritesInPlace(); }

const std::string& FrameWriter::Target() const { return out_->Target(); }

bool FrameWriter::WriteHeader(const std::vector<Card>& cards) {
  const std::string blocks = HeaderBlocks(CardsWritten(cards));
  if (blocks.size() != data_start_) return false;
  out_->Write(nullptr, 0);  // a file rewritten in place is emptied first
  out_->WriteAt(blocks.data(), blocks.size(), 0);
  return true;
}

void FrameWriter::WriteRows(const FITSImageArea& band, uint32_t y0, uint32_t rows,
                            unsigned char* bytes) {
  WriteRows(band.Data(), band.Height(), y0, rows, bytes);
}

void FrameWriter::WriteRows(const uint16_t* columns, size_t column_height, uint32_t y0,
                            uint32_t rows, unsigned char* bytes) {
  EncodeRows(columns, column_height, rows, bytes);
  WriteEncodedRows(y0, rows, bytes);
}

void FrameWriter::EncodeRows(const uint16_t* columns, size_t column_height, uint32_t rows,
                             unsigned char* bytes) const {
  calibrella::EncodeRows(columns, width_, column_height, 0, rows, bytes);
}

void FrameWriter::WriteEncodedRows(uint32_t y0, uint32_t rows, const unsigned char* bytes) {
  const uint64_t stride = uint64_t{width_} * 2;
  out_->WriteAt(bytes, size_t{rows} * width_ * 2, data_start_ + y0 * stride);
}

void FrameWriter::Commit() {
  const uint64_t pixels = uint64_t{width_} * height_;
  const std::vector<char> zeros(DataPadding(pixels), 0);
  if (!zeros.empty()) out_->WriteAt(zeros.data(), zeros.size(), data_start_ + pixels * 2);
  out_->Commit();
}

}  // namespace calibrella
