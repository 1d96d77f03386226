#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets (frame/, numtext/) from the tests' cases.

Run from anywhere: python3 fuzz/corpus/make_seeds.py. The files are small and committed.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def card(text):
    return text[:80].ljust(80).encode("latin-1")


def raw(key, value):
    return card(key.ljust(8) + "= " + value)


def frame_cards(width, height, bzero="32768", extra=()):
    cards = [raw("SIMPLE", "T".rjust(20)), raw("BITPIX", "16".rjust(20)),
             raw("NAXIS", "2".rjust(20)), raw("NAXIS1", str(width)), raw("NAXIS2", str(height))]
    if bzero is not None:
        cards.append(raw("BZERO", bzero))
    return cards + [c if isinstance(c, bytes) else card(c) for c in extra]


def fits(cards, stored):
    head = b"".join(cards) + card("END")
    head += b" " * (-len(head) % 2880)
    data = b"".join(struct.pack(">h", v) for v in stored)
    if data:
        data += b"\0" * (-len(data) % 2880)
    return head + data


def physical(values):
    return [v - 32768 for v in values]


def frames():
    whole = fits(frame_cards(40, 40), [0] * 1600)
    yield "small_3x2", fits(frame_cards(3, 2), physical([0, 1, 2, 3, 4, 5]))
    yield "no_bzero", fits(frame_cards(2, 2, None), [-1, 5, 0, 32767])
    yield "bzero_1000", fits(frame_cards(2, 1, "1000"), [0, -1000])
    yield "bzero_half", fits(frame_cards(1, 1, "32767.5"), [0])
    yield "bzero_minus_one", fits(frame_cards(1, 1, "-1"), [0])
    yield "bzero_twice", fits(frame_cards(1, 1, "1000", [raw("BZERO", "2")]), [7])
    yield "bscale_1e0", fits(frame_cards(40, 40, "32768", [raw("BSCALE", "1E0")]),
                             list(range(-800, 800)))
    yield "odd_70x50", fits(frame_cards(70, 50, "0"), [(i * 7919) % 65536 - 32768
                                                          for i in range(3500)])
    yield "exact_block_1440x1", fits(frame_cards(1440, 1), [0] * 1440)
    yield "header_36_cards", fits(frame_cards(3, 2, "32768",
                                              ["COM%d    = %d" % (i, i) for i in range(30)]),
                                  [1] * 6)
    yield "hex_naxis", fits(frame_cards("$3", "x2"), [1] * 6)
    yield "cards_after_end", fits(frame_cards(2, 1), [7, 8])[:480] + card("AFTER   = 1") + \
        fits(frame_cards(2, 1), [7, 8])[560:]
    yield "trunc_no_end", whole[:2880 - 80 * 30]
    yield "trunc_header_only", whole[:2880]
    yield "trunc_last_pixel", whole[:2880 + 3199]
    yield "huge_65535_little_data", fits(frame_cards(65535, 65535), [1, 2, 3])
    yield "zero_width", fits(frame_cards(0, 4), [])
    yield "naxis2_65536", fits(frame_cards(4, 65536), [])
    yield "bitpix_minus32", fits([raw("SIMPLE", "T"), raw("BITPIX", "-32"), raw("NAXIS", "2"),
                                  raw("NAXIS1", "1"), raw("NAXIS2", "1")], [0, 0])
    yield "naxis_3", fits([raw("SIMPLE", "T"), raw("BITPIX", "16"), raw("NAXIS", "3"),
                           raw("NAXIS1", "1"), raw("NAXIS2", "1")], [0])
    yield "bscale_2", fits(frame_cards(1, 1, "0", [raw("BSCALE", "2")]), [0])
    yield "bzero_text", fits(frame_cards(1, 1, "1,5"), [0])
    yield "dark_with_keys", fits(frame_cards(4, 3, "32768", [raw("EXPTIME", "60"),
                                                             raw("CCD-TEMP", "-10.0"),
                                                             raw("OBJECT", "'dark    '")]),
                                 physical([1060] * 12))


NUMBERS = [
    # integer texts
    "5", "+5", "-5", "  5", "$A", "xff", "X10", "0x1F", "0X1f", "007", "2147483647",
    "-2147483648", "$FFFFFFFF", "  $10", "", " ", "7.5", "abc", "10 ", "5\t", "+", "-", "$",
    "0x", "-$A", "+0x10", "1e3", "2147483648", "-2147483649", "$100000000", "\t5", "5a",
    # numeric values
    "1", "1.0", "1E0", "  -2.5  ", "+3", ".5", "5.", ".", "1e-2", "32768.0000", "-0",
    "1e-400", "30.5", "1,5", "\t1", "1\t", "inf", "nan", "1e", "e5", "1 2", "0x10", "1e999",
    "1.7976931348623157e308", "1.7976931348623159e308", "2.2250738585072014e-308",
    "4.9406564584124654e-324", "-10.0", "60.00", "0.001",
]


def main():
    for name, data in frames():
        with open(os.path.join(HERE, "frame", name + ".fit"), "wb") as f:
            f.write(data)
    for i, text in enumerate(NUMBERS):
        with open(os.path.join(HERE, "numtext", "case%02d" % i), "wb") as f:
            f.write(text.encode("latin-1"))


if __name__ == "__main__":
    main()
