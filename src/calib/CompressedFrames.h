// Frames the program cannot read because they are compressed, told as such with what
// makes them readable: a tile-compressed FITS file (fpack, ".fits.fz"), which funpack
// restores, and a FITS file compressed whole (gzip or compress, ".fits.gz", ".fit.Z"), which
// gunzip restores. The frame loader refuses both like any file that is no 16-bit frame; the
// verification and the stages say what they are instead.
#pragma once

#include <string>

namespace calibrella {

enum class Compression {
  kNone,   // no compressed frame that this knows of
  kTiles,  // tile compression in a binary table (fpack): funpack
  kWhole   // the whole file compressed (gzip, compress): gunzip
};

// What a file is, from its first bytes: gzip's or compress's mark, or a FITS file whose
// primary header holds no image and whose first extension is a tile-compressed image
// (ZIMAGE = T). kNone for every other file and for one that cannot be read.
Compression CompressionOf(const std::string& path);

// The name of a compressed frame file: a frame's name (".fit", ".fits", "fts") followed by
// ".fz", ".gz" or ".Z", without regard to case; kNone for any other name.
Compression CompressionOfName(const std::string& name);

// The message for a compressed frame: "Fotograma comprimido con fpack: descomprímelo con
// funpack" and the like.
std::string CompressedFrameText(Compression compression);

// The program that decompresses such a frame ("funpack", "gunzip").
const char* DecompressingProgram(Compression compression);

}  // namespace calibrella
