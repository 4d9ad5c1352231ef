"""Writes the NPZ fixtures of the array repository tests as numpy.savez_compressed does.

numpy is not needed: its NPY header is built here by the rules of its published format
(version 1.0, the header dict in sorted key order, room for the first axis to grow, spaces to a
64-byte boundary and a newline), and the archive is written with the same zipfile calls numpy
makes (ZIP_DEFLATED, every member opened with force_zip64=True). Only the member dates are
fixed, so that the output does not change from run to run.

Run from this directory: python3 make_numpy_style.py
"""
import struct
import os
import zipfile

MAGIC = b"\x93NUMPY"
ARRAY_ALIGN = 64
GROWTH_AXIS_MAX_DIGITS = 21


def npy(descr, shape, data):
    header = "{'descr': '%s', 'fortran_order': False, 'shape': %r, }" % (descr, shape)
    header += " " * (GROWTH_AXIS_MAX_DIGITS - len(repr(shape[0])))
    header = header.encode("latin1")
    hlen = len(header) + 1
    padlen = ARRAY_ALIGN - ((len(MAGIC) + 2 + 2 + hlen) % ARRAY_ALIGN)
    return MAGIC + b"\x01\x00" + struct.pack("<H", hlen + padlen) + header + b" " * padlen + b"\n" + data


def savez_compressed(path, arrays):
    with zipfile.ZipFile(path, mode="w", compression=zipfile.ZIP_DEFLATED, allowZip64=True) as archive:
        for name, content in arrays:
            info = zipfile.ZipInfo(name + ".npy", date_time=(2024, 5, 17, 12, 30, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            with archive.open(info, "w", force_zip64=True) as member:
                member.write(content)


def histogram(cells):
    """A 256 x 256 float32 histogram, zero but for the (row, column, value) cells."""
    values = [0.0] * (256 * 256)
    for row, column, value in cells:
        values[row * 256 + column] = value
    return npy("<f4", (256, 256), struct.pack("<%df" % len(values), *values))


def mask(top, bottom, left, right):
    """A 1080 x 1920 uint8 mask, 255 in the rows top..bottom-1 and columns left..right-1."""
    rows = []
    for row in range(1080):
        inside = top <= row < bottom
        rows.append(b"\x00" * left + (b"\xff" if inside else b"\x00") * (right - left) + b"\x00" * (1920 - right))
    return npy("|u1", (1080, 1920), b"".join(rows))


os.makedirs("numpy-style", exist_ok=True)
savez_compressed(
    "numpy-style/tera-type.npz",
    [
        ("fire-00000000", histogram([(3, 5, 1.5), (255, 255, 7.0)])),
        ("water-00000000", histogram([(0, 0, 2.0)])),
        ("fire-00000001", histogram([(3, 5, 0.25)])),
    ],
)
savez_compressed(
    "numpy-style/terastal-omen.npz",
    [("mask_inner", mask(100, 200, 300, 500)), ("mask_outer", mask(50, 250, 250, 550))],
)
