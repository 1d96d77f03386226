// The masters: grids of values indexed [x][y], y contiguous.
//
// The stacking stages hold a master as what its values are made of, 4 bytes a pixel: each
// pixel's trimmed sum (the whole numbers that remain after dropping the two lowest and two
// highest) and the count they are divided by; the thermal master also keeps the cells of
// the bias master its darks' means are taken against. A value is formed when it is read,
// exactly as the stages define it: the mean at extended precision, then held as a double
// (which can round twice); the thermal value, the difference of two such doubles at
// extended precision, then held as a double. Forming them costs a division per pixel,
// which is cheaper than reading 8 bytes a pixel of fresh memory.
//
// A grid can also hold its values as doubles set directly (Reset, then Column).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Buffer.h"

namespace calibrella {

class MasterGrid {
 public:
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // Values set directly: width x height doubles, unspecified until written through Column.
  void Reset(int32_t width, int32_t height);
  double* Column(int32_t x);
  // Values made of sums: width x height sums of `kept` values each (kept >= 1), unspecified
  // until written through SumColumn. With a base, each value is the mean minus the base's
  // value of that pixel; the base's cells are kept as they are now, whatever later becomes
  // of the base grid.
  void ResetSums(int32_t width, int32_t height, uint32_t kept, const MasterGrid* base = nullptr);
  uint32_t* SumColumn(int32_t x);
  // Holds the values as doubles from now on (8 bytes a pixel, the base no longer kept),
  // for a reader that goes over them many times; they are the same values.
  void HoldAsValues();
  bool HeldAsValues() const { return cells_ && cells_->kept == 0; }
  // Makes the grid empty; its cells are kept for the next Reset or ResetSums.
  void Clear() { width_ = height_ = 0; }
  // Gives the cells back; the grid is empty.
  void Release();

  // The value of one pixel.
  double At(int32_t x, int32_t y) const;
  // The values of column x, rows [y0, y0 + n), into out. When the grid has a base and
  // base_values holds the base's values of those rows (a grid whose values are those of the
  // base: see BasedOn), they are used instead of being formed again.
  void Values(int32_t x, int32_t y0, size_t n, double* out,
              const double* base_values = nullptr) const;
  // The values of rows [y0, y0 + rows) of every column, column after column, into out
  // (Width() x rows values: out[x * rows + r] is the value of x, y0 + r): the same values
  // as Values gives, formed with far less work a column when the band is short. With a
  // base, base_values may hold the base's band alike (see Values).
  void BandValues(int32_t y0, size_t rows, double* out, const double* base_values = nullptr) const;
  // Asks the processor to fetch what Values(x, y0, n) will read, for a reader that goes
  // across columns (a band of rows) where the fetching cannot guess the next place.
  void Prefetch(int32_t x, int32_t y0, size_t n) const;
  // Whether this grid's base holds the values other holds now.
  bool BasedOn(const MasterGrid& other) const;

  // Bytes of memory the grid keeps, its base's cells included unless `other` shares them.
  uint64_t HeldBytes(const MasterGrid* other = nullptr) const;

 private:
  struct Cells {
    LargeBuffer<double> values;  // set directly, or
    LargeBuffer<uint32_t> sums;  // sums of `kept` values
    uint32_t kept = 0;
    std::shared_ptr<const Cells> base;
    uint64_t Bytes() const {
      return uint64_t(values.size()) * sizeof(double) + uint64_t(sums.size()) * sizeof(uint32_t);
    }
  };
  // Cells of the right kind for width x height, reused when nothing else holds them.
  Cells& Fresh(int32_t width, int32_t height);
  static void CellValues(const Cells& cells, size_t at, size_t n, double* out,
                         const double* base_values);
  static void CellBand(const Cells& cells, size_t width, size_t height, size_t y0, size_t rows,
                       double* out, const double* base_values);

  std::shared_ptr<Cells> cells_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// Whether the means of `kept` whole numbers must be checked pixel by pixel for the double
// rounding of the extended quotient (long lists only).
bool MeansNeedChecking(uint32_t kept);

}  // namespace calibrella
