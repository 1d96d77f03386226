// The program's icon, drawn for each size it is shown at (none a scaled copy of another),
// for both windows' builds: the Qt window's icon theme and window icon (qt/Forms.h) and the
// Windows program's icon file (win32/make_icon.cpp). No toolkit.
//
// A CCD chip on a night sky with one bright star, in colours of the classic 16-colour
// palette. Up to kDetailedSize pixels it is drawn on a plan of 32 units with every edge
// rounded to whole pixels, so 32 pixels is the one-pixel drawing; from kDetailedSize on the
// same plan carries the detail that the larger size has room for (a raised package, eight
// pins a side, a finer pixel grid, a rayed star, more stars), in lines of a fixed number of
// pixels instead of whole units.
#pragma once

#include <cstdint>
#include <vector>

namespace calibrella::icon {

using Rgb = uint32_t;  // 0xRRGGBB
inline constexpr Rgb kBlack = 0x000000, kNavy = 0x000080, kSilver = 0xC0C0C0, kGray = 0x808080,
                     kTeal = 0x008080, kYellow = 0xFFFF00, kWhite = 0xFFFFFF;

inline constexpr int kDetailedSize = 64;

// The icon of size x size pixels, row by row from the top, each 0xRRGGBB (all opaque).
std::vector<Rgb> Draw(int size);

}  // namespace calibrella::icon
