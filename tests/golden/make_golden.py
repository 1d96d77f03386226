#!/usr/bin/env python3
"""Writes the rounding-stress frame set of the golden test (run once; the files are kept).

12 bias frames (masters in multiples of 1/8) and 10 dark frames of 3 s (multiples of 1/6),
32 x 24 pixels, 16-bit with BZERO 32768. Pixel classes, by column:
  0-7    bias and darks near 1000, exact halves in both masters; thermal small, either sign
  8-15   darks below the bias: negative thermal values
  16-23  bias and darks near 65535: sums that clamp at the top
  24-31  wide random values over the whole range
With times such as 1, 2, 4, 5, 7 and 10 s the scale t / 3 is not a binary fraction, so
many sums fall within a hair of a half and only an exact extended-precision sum decides them.
"""
import os
import random
import struct

W, H = 32, 24
N_BIAS, N_DARK = 12, 10
HERE = os.path.dirname(os.path.abspath(__file__))


def card(key, value):
    return f"{key:<8}= {value:>20}".ljust(80)


def write(path, pixels, exptime):
    cards = [card("SIMPLE", "T"), card("BITPIX", "16"), card("NAXIS", "2"),
             card("NAXIS1", str(W)), card("NAXIS2", str(H)), card("BZERO", "32768"),
             card("BSCALE", "1"), card("EXPTIME", exptime), card("CCD-TEMP", "-10.0"),
             "END".ljust(80)]
    header = "".join(cards).encode("ascii")
    header += b" " * (-len(header) % 2880)
    data = b"".join(struct.pack(">h", v - 32768) for v in pixels)
    data += b"\0" * (-len(data) % 2880)
    with open(path, "wb") as f:
        f.write(header + data)


def clamp(v):
    return max(0, min(65535, v))


def main():
    rng = random.Random(20261215)
    bias = [[0] * (W * H) for _ in range(N_BIAS)]
    dark = [[0] * (W * H) for _ in range(N_DARK)]
    for y in range(H):
        for x in range(W):
            i = y * W + x
            cls = x // 8
            if cls == 0:
                b0, d0 = 1000 + rng.randrange(40), 1000 + rng.randrange(40)
                bs, ds = 3, 3
            elif cls == 1:
                b0 = 2000 + rng.randrange(200)
                d0 = b0 - 1 - rng.randrange(150)
                bs, ds = 4, 4
            elif cls == 2:
                b0 = 65000 + rng.randrange(400)
                d0 = 65400 + rng.randrange(130)
                bs, ds = 5, 5
            else:
                b0, d0 = rng.randrange(65536), rng.randrange(65536)
                bs, ds = 300, 300
            for f in range(N_BIAS):
                bias[f][i] = clamp(b0 + rng.randrange(-bs, bs + 1))
            for f in range(N_DARK):
                dark[f][i] = clamp(d0 + rng.randrange(-ds, ds + 1))
    for f in range(N_BIAS):
        write(os.path.join(HERE, f"bias_{f + 1:02d}.fit"), bias[f], "0.0")
    for f in range(N_DARK):
        write(os.path.join(HERE, f"dark_{f + 1:02d}.fit"), dark[f], "3.0")


if __name__ == "__main__":
    main()
