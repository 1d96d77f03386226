// The camera model's FITS file: every plane an image, every figure a card.
//
// The primary image is the bias at the reference temperature, so that any viewer shows
// something of the camera at once; the image extensions that follow are the planes the
// darks are made of. Bias, thermal and offset are 64-bit floats, so that the darks made
// from the file are the darks made from the frames, bit for bit; the doubling
// temperatures are 32-bit floats, the flags bytes. Each real dark set's template header
// is kept as an image of bytes, 80 columns a card, so that the darks made from the file
// carry the very cards of the frames.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <type_traits>

#include "model/CameraModel.h"
#include "model/ModelPlanes.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/NumText.h"
#include "platform/Parallel.h"

namespace calibrella::model {
namespace {

// FITS lays out headers and data in whole blocks of this size, 36 cards of 80 characters. The
// writer pads to it and the parser steps by it, so both sides have to agree on it.
constexpr size_t kBlock = 2880;
constexpr size_t kCard = 80;
// The column where short values end. The loader compares the first 30 characters of the file with
// a card built here, so moving this column would make it reject the files already written.
constexpr size_t kValueColumn = 30;
// Written in the CALMODEL card and compared letter for letter on loading: a changed text turns
// away existing files.
const char kModelName[] = "Calibrella camera model";

// A name is cut or padded to exactly eight characters, so a name together with its index has to
// fit in eight to stay distinct.
std::string Key(std::string_view key) {
  std::string card(key.substr(0, 8));
  card.resize(8, ' ');
  return card;
}

std::string WithComment(std::string card, std::string_view comment) {
  // The separator takes three characters, so a comment goes in only where at least one character
  // of it still fits. The resize then cuts or pads the whole card to 80.
  if (!comment.empty() && card.size() < kCard - 3) card += " / " + std::string(comment);
  card.resize(kCard, ' ');
  return card;
}

std::string Value(std::string_view key, std::string_view value, std::string_view comment = "") {
  std::string card = Key(key) + "= ";
  std::string v(value);
  // Short values are right-aligned: "-64" after the ten characters of key and "= " gets 17 spaces
  // and ends at column 30. A value of 20 characters or more starts at column 11 and runs on.
  if (card.size() + v.size() < kValueColumn)
    v.insert(0, kValueColumn - card.size() - v.size(), ' ');
  return WithComment(card + v, comment);
}

// Builds a quoted string card. Quotes inside the text are doubled as FITS requires, and CardValue
// undoes that on reading.
std::string Text(std::string_view key, std::string_view text, std::string_view comment = "") {
  std::string quoted;
  for (char c : text) {
    // Header cards hold printable ASCII only.
    const char k = (c >= 32 && c < 127) ? c : '?';
    // The test is made byte by byte, so a letter that takes two bytes in UTF-8 comes out as two
    // question marks.
    quoted += k;
    if (k == '\'') quoted += '\'';
  }
  // Short strings are filled to eight characters, so IMAGE is written as 'IMAGE   '. CardValue
  // drops the trailing spaces, and they don't come back as part of the text.
  if (quoted.size() < 8) quoted.resize(8, ' ');
  // Ten characters of key and "= ", two quotes and 68 of text make exactly 80. A string this long
  // leaves no room for its comment.
  if (quoted.size() > 68) quoted.resize(68);
  return WithComment(Key(key) + "= '" + quoted + "'", comment);
}

std::string Number(std::string_view key, double v, std::string_view comment = "") {
  return Value(key, Shortest(v), comment);
}
std::string Whole(std::string_view key, uint64_t v, std::string_view comment = "") {
  return Value(key, std::to_string(v), comment);
}
std::string Logical(std::string_view key, bool v, std::string_view comment = "") {
  return Value(key, v ? "T" : "F", comment);
}

// Callers count from 1, as FITS does: the first bias temperature is BTEMP1 and its plane BIAS_1.
std::string Indexed(const char* key, size_t n) { return key + std::to_string(n); }

void Pad(std::string& bytes, char with) {
  // Rounds up to whole blocks: 2880 bytes stay as they are, 2881 become 5760, and an empty string
  // stays empty.
  bytes.resize((bytes.size() + kBlock - 1) / kBlock * kBlock, with);
}

// One HDU: its cards, then its data in FITS order (x fastest), big-endian.
class Writer {
 public:
  // Only a reference is kept, so the output file has to outlive the writer.
  explicit Writer(AtomicOutFile& out) : out_(out) {}

  // The cards before the caller's own follow the order FITS fixes. The data must be width * height
  // * |bitpix| / 8 bytes long: nothing checks it here, and the parser finds the next HDU from
  // these header figures alone.
  void Hdu(bool primary, int bitpix, size_t width, size_t height,
           const std::vector<std::string>& cards, const std::string& data) {
    std::string header;
    header += primary ? Logical("SIMPLE", true, "conforms to FITS standard")
                      : Text("XTENSION", "IMAGE", "image extension");
    header += Value("BITPIX", std::to_string(bitpix), "bits per data value");
    header += Value("NAXIS", "2", "number of axes");
    header += Whole("NAXIS1", width, "columns");
    header += Whole("NAXIS2", height, "rows");
    if (primary) {
      header += Logical("EXTEND", true, "extensions follow");
    } else {
      header += Value("PCOUNT", "0", "no parameters");
      header += Value("GCOUNT", "1", "one group");
    }
    // Cards are joined with nothing between them, so each has to be exactly 80 characters, as
    // Value and Text make them. One of another length would shift all those after it.
    for (const std::string& c : cards) header += c;
    std::string end = "END";
    end.resize(kCard, ' ');
    header += end;
    // FITS pads a header with spaces but data with zero bytes, hence the different fill further
    // down.
    Pad(header, ' ');
    out_.Write(header.data(), header.size());
    std::string padded = data;
    Pad(padded, '\0');
    out_.Write(padded.data(), padded.size());
  }

 private:
  AtomicOutFile& out_;
};

template <typename T>
void PutBig(std::string& out, T value) {
  // The bytes in memory are sent out last to first, which gives big-endian output on a
  // little-endian machine: 1.0 as a double leaves as 3F F0 and six zero bytes.
  unsigned char b[sizeof(T)];
  std::memcpy(b, &value, sizeof(T));
  for (size_t k = 0; k < sizeof(T); ++k) out.push_back(char(b[sizeof(T) - 1 - k]));
}

// A plane [x * height + y] in FITS order.
template <typename T, typename Out>
std::string Transposed(const std::vector<T>& plane, size_t width, size_t height) {
  // Rows are the outer loop, so x runs fastest in the result. With width 2 and height 3 the
  // plane's elements are taken in the order 0, 3, 1, 4, 2, 5.
  std::string data;
  data.reserve(plane.size() * sizeof(Out));
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) {
      // Single bytes have no byte order, so they are copied as they are.
      if constexpr (sizeof(Out) == 1) {
        data.push_back(char(plane[x * height + y]));
      } else {
        PutBig<Out>(data, Out(plane[x * height + y]));
      }
    }
  return data;
}

// A parsed HDU of a model file.
struct Hdu {
  // When a key is repeated in a header, the first card is the one kept.
  std::map<std::string, std::string> cards;  // value texts, strings unquoted
  int bitpix = 0;
  size_t width = 0, height = 0;
  uint64_t data_at = 0;  // where its data starts in the file
  // The data proper, without the padding that fills their last block.
  size_t data_bytes = 0;

  // Null means that the card is absent, which callers can tell from a card whose value is empty.
  const std::string* Find(const std::string& key) const {
    auto it = cards.find(key);
    return it == cards.end() ? nullptr : &it->second;
  }
};

// Being noreturn, it lets the lookups below end in a call to it without a value to return on that
// path.
[[noreturn]] void NotAModel(const std::string& path, const std::string& why) {
  throw Exception("El fichero " + path + " no es un modelo de la cámara de Calibrella: " + why);
}

// Takes what follows the ten characters of key and "= ". A quoted 'it''s   ' / note gives it's,
// and an unquoted T / note gives T. The card must have at least ten characters, or substr throws.
std::string CardValue(const std::string& card) {
  std::string v = card.substr(10);
  size_t i = v.find_first_not_of(' ');
  if (i == std::string::npos) return "";
  if (v[i] == '\'') {
    std::string out;
    for (size_t k = i + 1; k < v.size(); ++k) {
      if (v[k] == '\'') {
        // Two quotes in a row stand for one inside the text, while a single one closes the string.
        // A slash between the quotes is therefore text and not the start of a comment.
        if (k + 1 < v.size() && v[k + 1] == '\'') {
          out += '\'';
          ++k;
          continue;
        }
        break;
      }
      out += v[k];
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  const size_t slash = v.find('/', i);
  std::string s = v.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The headers of every HDU; the data stay in the file until a plane is read.
std::vector<Hdu> ParseHdus(std::ifstream& in, uint64_t file_size, const std::string& path) {
  std::vector<Hdu> hdus;
  // At the start of each HDU this is a multiple of the block size, since both headers and data
  // advance it by whole blocks.
  uint64_t at = 0;
  std::string block(kBlock, ' ');
  while (at < file_size) {
    Hdu hdu;
    bool ended = false;
    while (!ended) {
      // The position is set for each block because the data of the HDU before were skipped by
      // arithmetic, not read.
      in.seekg(std::streamoff(at));
      if (at + kBlock > file_size || !in.read(block.data(), kBlock))
        NotAModel(path, "la cabecera está cortada");
      for (size_t c = 0; c < kBlock / kCard; ++c) {
        const std::string card = block.substr(c * kCard, kCard);
        const std::string key = TrimCard(card.substr(0, 8));
        // What is left of the block after END is filler and is not looked at.
        if (key == "END") {
          ended = true;
          break;
        }
        // Cards without an equals sign in the ninth column, such as COMMENT and HISTORY, carry no
        // value and are passed over.
        if (card.size() >= 10 && card[8] == '=') hdu.cards.emplace(key, CardValue(card));
      }
      at += kBlock;
    }
    int32_t v = 0;
    // A card that is missing and one that isn't a 32-bit whole number end in the same error, which
    // names the key.
    const auto integer = [&](const char* key) -> int64_t {
      const std::string* s = hdu.Find(key);
      if (!s || !TryIntegerText(*s, v)) NotAModel(path, std::string("falta ") + key);
      return v;
    };
    hdu.bitpix = int(integer("BITPIX"));
    // This holds for all the HDUs in the file, including ones the model has no use for.
    if (integer("NAXIS") != 2) NotAModel(path, "una imagen no tiene dos ejes");
    hdu.width = size_t(integer("NAXIS1"));
    hdu.height = size_t(integer("NAXIS2"));
    // The sign of BITPIX tells floats from integers and doesn't count for the size: -64 gives 8
    // bytes, 8 gives 1.
    const size_t bytes_per = size_t(std::abs(hdu.bitpix)) / 8;
    hdu.data_bytes = hdu.width * hdu.height * bytes_per;
    if (at + hdu.data_bytes > file_size) NotAModel(path, "los datos están cortados");
    hdu.data_at = at;
    // An image of 100 by 50 doubles has 40000 bytes and takes 14 blocks, 40320 bytes. Only the
    // data themselves were checked against the file's size, so a file that lacks its last padding
    // is still accepted.
    at += (hdu.data_bytes + kBlock - 1) / kBlock * kBlock;
    hdus.push_back(std::move(hdu));
  }
  return hdus;
}

// An HDU's data, read into room reused from one plane to the next.
const unsigned char* ReadData(std::ifstream& in, const Hdu& hdu, std::vector<unsigned char>& room,
                              const std::string& path) {
  // The pointer returned looks into this room, so it is good only until the next call resizes and
  // refills it.
  room.resize(hdu.data_bytes);
  in.seekg(std::streamoff(hdu.data_at));
  if (!in.read(reinterpret_cast<char*>(room.data()), std::streamsize(hdu.data_bytes)))
    NotAModel(path, "los datos están cortados");
  return room.data();
}

template <typename T>
T GetBig(const unsigned char* p) {
  // The bytes, most significant first, as a whole number of the value's size, then its bits.
  static_assert(sizeof(T) == 8 || sizeof(T) == 4);
  using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  Bits bits = 0;
  // Built by shifts, the value doesn't depend on the machine's own byte order: 3F 80 00 00 becomes
  // 0x3F800000, which is 1.0 as a 32-bit float. The bytes need no alignment, as they are taken one
  // at a time.
  for (size_t k = 0; k < sizeof(T); ++k) bits = Bits(bits << 8) | Bits(p[k]);
  T v;
  std::memcpy(&v, &bits, sizeof(T));
  return v;
}

template <typename T>
std::vector<T> Plane(InFile& file, const Hdu& hdu, size_t width, size_t height,
                     const std::string& path) {
  // All planes have to match the primary image's size, because they share one pixel index, x *
  // height + y.
  if (hdu.width != width || hdu.height != height) NotAModel(path, "un plano es de otro tamaño");
  if (hdu.bitpix != -64 && hdu.bitpix != -32 && hdu.bitpix != 8 && width * height > 0)
    NotAModel(path, "un plano tiene un BITPIX inesperado");
  std::vector<T> plane;
  // Reserving gives the plane its final address without writing to it, so its pages can be
  // prepared before the resize below fills them with zeros.
  plane.reserve(width * height);
  // The plane's fresh memory mapped in a few calls, a share on each worker, rather than a
  // fault at every page.
  {
    constexpr size_t kPage = 4096;
    // Rounded down, so the last stretch shorter than a page is left out and nothing past the
    // reserved memory is touched.
    const size_t pages = width * height * sizeof(T) / kPage;
    unsigned char* const start = reinterpret_cast<unsigned char*>(plane.data());
    OnWorkers(pages, kPage / sizeof(T), [&](size_t p0, size_t p1) {
      if (p1 > p0) PrepareForWriting(start + p0 * kPage, (p1 - p0) * kPage);
    });
  }
  // This stays within the reserved capacity, so the memory just prepared is the memory used. It
  // has to come before the workers write, since it sets the values to zero.
  plane.resize(width * height);
  // An empty plane has to leave here: with a width of 0 the band size below would be a division by
  // zero.
  if (plane.empty()) return plane;
  // The file's rows become the plane's columns band by band: each worker reads a band of
  // rows with one positional read into room of its own, small enough to stay in the
  // caches, and writes the band's stretch of every column from it.
  const auto transpose = [&](auto get, size_t bytes) {
    const size_t row_bytes = width * bytes;
    // As many rows as fit in 768 KiB, in multiples of 8, from 16 to 64. For doubles, a width of
    // 4000 gives 24 rows, a width of 1000 would give 96 and is held to 64, and a width of 10000
    // would give 8 and is raised to 16.
    const size_t rows = std::clamp<size_t>((size_t(768) << 10) / row_bytes / 8 * 8, 16, 64);
    const size_t bands = (height + rows - 1) / rows;
    try {
      OnWorkers(bands, width * rows, [&](size_t b0, size_t b1) {
        std::vector<unsigned char> room(rows * row_bytes);
        for (size_t b = b0; b < b1; ++b) {
          // The last band may be shorter than the others, so n and not rows bounds the read and
          // the loop.
          const size_t y0 = b * rows, y1 = std::min(height, y0 + rows), n = y1 - y0;
          file.ReadExactlyAt(room.data(), n * row_bytes, hdu.data_at + y0 * row_bytes);
          for (size_t x = 0; x < width; ++x) {
            // Each band owns the stretch from y0 to y1 of the columns, so workers on different
            // bands write to different elements and need no lock.
            T* const column = plane.data() + x * height + y0;
            const unsigned char* from = room.data() + x * bytes;
            for (size_t y = 0; y < n; ++y, from += row_bytes) column[y] = T(get(from));
          }
        }
      });
    } catch (const Exception&) {
      // A failed read is reported in the same words as data found too short when the headers were
      // parsed.
      NotAModel(path, "los datos están cortados");
    }
  };
  // The file's BITPIX picks the reader, and T only the type kept in memory. The byte count passed
  // along has to match what the reader takes, since it sets the step from pixel to pixel and row
  // to row.
  if (hdu.bitpix == -64)
    transpose([](const unsigned char* p) { return GetBig<double>(p); }, 8);
  else if (hdu.bitpix == -32)
    transpose([](const unsigned char* p) { return GetBig<float>(p); }, 4);
  else
    transpose([](const unsigned char* p) { return *p; }, 1);
  return plane;
}

}  // namespace

void WriteModelFile(const CameraModel& model, AtomicOutFile& out) {
  const CameraModel::Planes& p = model.Data();
  const size_t w = size_t(p.width), h = size_t(p.height);
  const auto& bt = model.BiasTemperatures();
  // On a tie the first temperature stays. The image chosen is a copy for viewers: the loader takes
  // its biases from the BIAS_ extensions and only the size from the primary image.
  size_t nearest = 0;
  for (size_t k = 1; k < bt.size(); ++k)
    if (std::fabs(bt[k] - model.ReferenceTemperature()) <
        std::fabs(bt[nearest] - model.ReferenceTemperature()))
      nearest = k;

  std::vector<std::string> cards;
  cards.push_back(Text("EXTNAME", "BIAS_REF", "the bias at the reference temperature"));
  cards.push_back(Text("CALMODEL", kModelName, "what this file is"));
  cards.push_back(Whole("MODELVER", 1, "its layout"));
  cards.push_back(Text("BUNIT", "ADU"));
  const CameraIdentity& id = model.Camera();
  const std::pair<const char*, const std::string*> identity[] = {
      {"INSTRUME", &id.instrument}, {"XBINNING", &id.xbinning}, {"YBINNING", &id.ybinning},
      {"GAIN", &id.gain},           {"OFFSET", &id.offset},     {"READOUTM", &id.readout_mode}};
  // Empty settings get no card, and the loader reads a missing one back as an empty text.
  for (const auto& [key, value] : identity)
    if (!value->empty()) cards.push_back(Text(key, *value, "of the frames fitted on"));
  cards.push_back(Number("REFTEMP", model.ReferenceTemperature(), "reference temperature T0 (C)"));
  cards.push_back(Number("REFEXP", model.ReferenceExposure(), "THERMAL is the dark over it (s)"));
  cards.push_back(Number("MINTEMP", model.MinTemperature(), "coldest dark fitted on (C)"));
  cards.push_back(Number("MAXTEMP", model.MaxTemperature(), "warmest dark fitted on (C)"));
  cards.push_back(Logical("TDGIVEN", model.DoublingGiven(), "doubling temperature given"));
  cards.push_back(Number("TDBULK", model.BulkDoubling().td, "doubling temperature, bulk (C)"));
  // The loader takes any negative figure as no uncertainty, so 0 remains a real value.
  cards.push_back(Number("TDBULKU", model.BulkDoubling().uncertainty.value_or(-1),
                         "its uncertainty (C), -1 none"));
  cards.push_back(Whole("TDBULKN", model.BulkDoubling().pixels, "bulk pixels"));
  cards.push_back(Number("TDHOT", model.HotDoubling().td, "doubling temperature, hot (C)"));
  cards.push_back(Number("TDHOTU", model.HotDoubling().uncertainty.value_or(-1),
                         "its uncertainty (C), -1 none"));
  cards.push_back(Whole("TDHOTN", model.HotDoubling().pixels, "hot pixels"));
  cards.push_back(Whole("BENDPIX", model.BendingPixels(), "pixels whose dark bends"));
  cards.push_back(Whole("OWNTDPIX", model.OwnTdPixels(), "pixels with their own Td"));
  cards.push_back(Number("RDVAR", p.read_variance, "one frame's read variance (ADU2)"));
  cards.push_back(Number("SHOT", p.shot, "shot variance per ADU of dark"));
  cards.push_back(Logical("NOISEOK", p.noise_measured, "noise measured on frame pairs"));
  // This count tells the loader how many BTEMP cards and BIAS_ extensions to ask for.
  cards.push_back(Whole("NBIAS", bt.size(), "bias temperatures"));
  for (size_t k = 0; k < bt.size(); ++k)
    cards.push_back(Number(Indexed("BTEMP", k + 1), bt[k], "bias temperature (C)"));
  // Also the number of TMPL_ extensions the loader will ask for, so there must be one template for
  // each dark set.
  cards.push_back(Whole("NDSETS", model.DarkSets().size(), "real dark sets fitted on"));
  for (size_t k = 0; k < model.DarkSets().size(); ++k) {
    const RealDarkSet& s = model.DarkSets()[k];
    cards.push_back(Number(Indexed("DEXP", k + 1), s.exposure, "exposure (s)"));
    cards.push_back(Number(Indexed("DTEMP", k + 1), s.temperature, "temperature (C)"));
    cards.push_back(Whole(Indexed("DCOUNT", k + 1), s.count, "frames"));
  }
  cards.push_back(Whole("NCHECK", p.checked.size(), "real darks left out and predicted"));
  for (size_t k = 0; k < p.checked.size(); ++k) {
    const CheckedSet& c = p.checked[k];
    cards.push_back(Number(Indexed("CEXP", k + 1), c.exposure, "exposure (s)"));
    cards.push_back(Number(Indexed("CTEMP", k + 1), c.temperature, "temperature (C)"));
    cards.push_back(Number(Indexed("CMEAN", k + 1), c.mean, "real - predicted (ADU)"));
    cards.push_back(Number(Indexed("CSIG", k + 1), c.sigma, "the model's error (ADU)"));
  }
  // Lets the loader tell a model fitted without offsets from a file that has lost the plane, which
  // is an error.
  cards.push_back(Logical("HASOFFS", !p.offset.empty(), "OFFSET plane present"));

  Writer writer(out);
  writer.Hdu(true, -64, w, h, cards, Transposed<double, double>(p.bias[nearest], w, h));
  // EXTNAME is what the loader finds a plane by, so these names have to match those it asks for.
  const auto ext = [&](const std::string& name, const std::string& what) {
    return std::vector<std::string>{Text("EXTNAME", name), Text("PLANE", what)};
  };
  for (size_t k = 0; k < bt.size(); ++k) {
    auto c = ext(Indexed("BIAS_", k + 1), "bias at BTEMP");
    c.push_back(Number("BTEMP", bt[k], "bias temperature (C)"));
    c.push_back(Text("BUNIT", "ADU"));
    writer.Hdu(false, -64, w, h, c, Transposed<double, double>(p.bias[k], w, h));
  }
  {
    auto c = ext("THERMAL", "dark signal over REFEXP at REFTEMP");
    // Repeated here for whoever opens this plane by itself. The loader reads the figures from the
    // primary header.
    c.push_back(Number("REFTEMP", model.ReferenceTemperature(), "(C)"));
    c.push_back(Number("REFEXP", model.ReferenceExposure(), "(s)"));
    c.push_back(Text("BUNIT", "ADU"));
    writer.Hdu(false, -64, w, h, c, Transposed<double, double>(p.thermal, w, h));
  }
  // This OFFSET is an extension's name. The OFFSET card in the primary header is the camera
  // setting, and the two are looked up in different places.
  if (!p.offset.empty()) {
    auto c = ext("OFFSET", "signal at t = 0 above the bias");
    c.push_back(Text("BUNIT", "ADU"));
    writer.Hdu(false, -64, w, h, c, Transposed<double, double>(p.offset, w, h));
  }
  {
    auto c = ext("TD", "doubling temperature of each pixel, 0 unknown");
    c.push_back(Text("BUNIT", "C"));
    writer.Hdu(false, -32, w, h, c, Transposed<float, float>(p.td, w, h));
  }
  {
    auto c = ext("FLAGS", "1 hot, 2 bends, 4 own Td, 8 no offset fitted");
    writer.Hdu(false, 8, w, h, c, Transposed<uint8_t, uint8_t>(p.flags, w, h));
  }
  for (size_t k = 0; k < p.templates.size(); ++k) {
    auto c = ext(Indexed("TMPL_", k + 1), "header cards of a real dark, one per row");
    // Templates and dark sets go by the same index; the fit adds to both lists in the same pass,
    // which keeps them in step.
    c.push_back(Number("DEXP", model.DarkSets()[k].exposure, "exposure (s)"));
    c.push_back(Number("DTEMP", model.DarkSets()[k].temperature, "temperature (C)"));
    std::string data;
    for (const Card& card : p.templates[k]) {
      // Every row has to be 80 bytes or the rows after it would be read out of place. The data are
      // already row by row, so they are not transposed.
      std::string row = card.substr(0, kCard);
      row.resize(kCard, ' ');
      data += row;
    }
    writer.Hdu(false, 8, kCard, p.templates[k].size(), c, data);
  }
}

void SaveCameraModel(const CameraModel& model, const std::string& path) {
  if (FileExists(path)) ClearReadOnly(path);
  AtomicOutFile out(path, WriteErrors::kInOut);
  WriteModelFile(model, out);
  // Reached only when all the HDUs have been written without an exception.
  out.Commit();
}

CameraModel LoadCameraModel(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) throw Exception("No se puede abrir el modelo " + path);
  in.seekg(0, std::ios::end);
  // A failed tellg gives -1, which becomes 0 here and is then turned away as shorter than one
  // block.
  const auto file_size = uint64_t(std::max<std::streamoff>(in.tellg(), 0));
  in.seekg(0);
  // Thirty characters take in the key and the T at its fixed column but not the comment, so files
  // with another comment pass.
  std::string first(30, ' ');
  if (file_size < kBlock || !in.read(first.data(), 30) ||
      first != Logical("SIMPLE", true).substr(0, 30))
    NotAModel(path, "no es un fichero FITS");
  // Kept const because the pointers to its elements taken below would dangle if the vector grew.
  const std::vector<Hdu> hdus = ParseHdus(in, file_size, path);
  // The planes read with positional reads, on every worker.
  std::unique_ptr<InFile> planes_file;
  try {
    planes_file = std::make_unique<InFile>(path);
  } catch (const Exception&) {
    throw Exception("No se puede abrir el modelo " + path);
  }
  std::vector<unsigned char> room;
  // There is at least one HDU: the file holds a block or more, and a header without END has
  // already thrown.
  const Hdu& top = hdus.front();
  const std::string* name = top.Find("CALMODEL");
  if (!name || *name != kModelName) NotAModel(path, "le falta la tarjeta CALMODEL");
  // For figures the model can't do without: a missing or unreadable card ends the load, whereas
  // text below gives an empty string.
  const auto number = [&](const std::string& key) {
    const std::string* s = top.Find(key);
    double v = 0;
    if (!s || !TryStrToFloat(*s, v)) NotAModel(path, "falta " + key);
    return v;
  };
  const auto text = [&](const char* key) {
    const std::string* s = top.Find(key);
    return s ? *s : std::string();
  };
  CameraModel model;
  CameraModel::Planes& p = model.MutableData();
  p.width = int32_t(top.width);
  p.height = int32_t(top.height);
  const size_t w = top.width, h = top.height;
  model.camera_.width = uint16_t(w);
  model.camera_.height = uint16_t(h);
  model.camera_.instrument = text("INSTRUME");
  model.camera_.xbinning = text("XBINNING");
  model.camera_.ybinning = text("YBINNING");
  model.camera_.gain = text("GAIN");
  model.camera_.offset = text("OFFSET");
  model.camera_.readout_mode = text("READOUTM");
  model.reference_temperature_ = number("REFTEMP");
  model.reference_exposure_ = number("REFEXP");
  model.min_temperature_ = number("MINTEMP");
  model.max_temperature_ = number("MAXTEMP");
  model.td_given_ = text("TDGIVEN") == "T";
  const auto doubling = [&](const char* td, const char* u, const char* n) {
    Doubling d;
    d.td = number(td);
    const double unc = number(u);
    if (unc >= 0) d.uncertainty = unc;
    // Counts pass through a double, which holds whole numbers exactly up to 2^53.
    d.pixels = uint64_t(number(n));
    return d;
  };
  model.bulk_ = doubling("TDBULK", "TDBULKU", "TDBULKN");
  model.hot_ = doubling("TDHOT", "TDHOTU", "TDHOTN");
  model.bending_pixels_ = uint64_t(number("BENDPIX"));
  model.own_td_pixels_ = uint64_t(number("OWNTDPIX"));
  p.read_variance = number("RDVAR");
  p.shot = number("SHOT");
  p.noise_measured = text("NOISEOK") == "T";
  const size_t nbias = size_t(number("NBIAS"));
  for (size_t k = 1; k <= nbias; ++k)
    model.bias_temperatures_.push_back(number(Indexed("BTEMP", k)));
  const size_t nsets = size_t(number("NDSETS"));
  // The values are given by position, so their order has to follow the fields of the dark set.
  for (size_t k = 1; k <= nsets; ++k)
    model.dark_sets_.push_back({number(Indexed("DEXP", k)), number(Indexed("DTEMP", k)),
                                size_t(number(Indexed("DCOUNT", k)))});
  const size_t nchecked = size_t(number("NCHECK"));
  for (size_t k = 1; k <= nchecked; ++k)
    p.checked.push_back({number(Indexed("CEXP", k)), number(Indexed("CTEMP", k)),
                         number(Indexed("CMEAN", k)), number(Indexed("CSIG", k))});
  // Starts after the primary image, which no plane is read from. If two extensions share a name,
  // the later one is used.
  std::map<std::string, const Hdu*> by_name;
  for (size_t k = 1; k < hdus.size(); ++k)
    if (const std::string* n = hdus[k].Find("EXTNAME")) by_name[*n] = &hdus[k];
  const auto hdu = [&](const std::string& n) {
    auto it = by_name.find(n);
    if (it == by_name.end()) NotAModel(path, "falta el plano " + n);
    return it->second;
  };
  for (size_t k = 1; k <= nbias; ++k)
    p.bias.push_back(Plane<double>(*planes_file, *hdu(Indexed("BIAS_", k)), w, h, path));
  p.thermal = Plane<double>(*planes_file, *hdu("THERMAL"), w, h, path);
  // The median isn't stored in the file, so it has to be set again once the thermal plane is in
  // place.
  p.SetThermalMedian();
  if (text("HASOFFS") == "T") p.offset = Plane<double>(*planes_file, *hdu("OFFSET"), w, h, path);
  p.td = Plane<float>(*planes_file, *hdu("TD"), w, h, path);
  p.flags = Plane<uint8_t>(*planes_file, *hdu("FLAGS"), w, h, path);
  for (size_t k = 1; k <= nsets; ++k) {
    const Hdu& t = *hdu(Indexed("TMPL_", k));
    // The loop below steps 80 bytes a row, which holds only for an image of bytes exactly 80 wide.
    if (t.bitpix != 8 || t.width != kCard) NotAModel(path, "una cabecera guardada no se lee");
    const unsigned char* data = ReadData(in, t, room, path);
    std::vector<Card> cards;
    for (size_t r = 0; r < t.height; ++r)
      cards.emplace_back(reinterpret_cast<const char*>(data) + r * kCard, kCard);
    p.templates.push_back(std::move(cards));
  }
  // Counts of zero pass through the loops above without any error, so a model with no bias or no
  // darks is turned away here.
  if (nbias == 0 || nsets == 0) NotAModel(path, "no tiene bias o darks");
  return model;
}

}  // namespace calibrella::model
