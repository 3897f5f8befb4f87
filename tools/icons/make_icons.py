#!/usr/bin/env python3
"""Draws the application icons in icons/ from the page icon web/public/favicon.svg.

Regenerate (from the repository root; needs rsvg-convert, Debian package librsvg2-bin):

    python3 tools/icons/make_icons.py

The outputs are committed; the build and CI never run this script. Pass
--check to verify the committed files instead of writing them (exit 1 when a
file is missing, malformed or out of date).

Outputs:
  icons/32x32.png        32 x 32 RGBA, the window and tray icon
  icons/128x128.png      128 x 128 RGBA
  icons/128x128@2x.png   256 x 256 RGBA, the 128 image for double-density screens
  icons/icon.icns        PNG entries icp4 (16), icp5 (32), icp6 (64), ic07 (128), ic08 (256), ic09 (512)
  icons/icon.ico         PNG-compressed entries at 16, 32, 48 and 256
"""

from __future__ import annotations

import argparse
import shutil
import struct
import subprocess
import sys
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SOURCE = ROOT / 'web' / 'public' / 'favicon.svg'
OUT = ROOT / 'icons'

PNG_SIGNATURE = b'\x89PNG\r\n\x1a\n'
ICNS_TYPES = [('icp4', 16), ('icp5', 32), ('icp6', 64), ('ic07', 128), ('ic08', 256), ('ic09', 512)]
ICO_SIZES = [16, 32, 48, 256]


def render(size: int) -> bytes:
    """The SVG drawn at size x size as an 8-bit RGBA PNG."""
    data = subprocess.run(
        ['rsvg-convert', '--width', str(size), '--height', str(size), '--format', 'png', str(SOURCE)],
        check=True,
        capture_output=True,
    ).stdout
    check_png(data, size)
    return data


def png_header(data: bytes) -> tuple[int, int, int, int]:
    """(width, height, bit depth, colour type) of a PNG, after checking its framing."""
    if data[:8] != PNG_SIGNATURE:
        raise ValueError('not a PNG file')
    length, kind = struct.unpack('>I4s', data[8:16])
    if kind != b'IHDR' or length != 13:
        raise ValueError('PNG does not start with an IHDR chunk')
    body = data[16:29]
    (crc,) = struct.unpack('>I', data[29:33])
    if zlib.crc32(b'IHDR' + body) != crc:
        raise ValueError('PNG header checksum mismatch')
    width, height, depth, colour = struct.unpack('>IIBB', body[:10])
    return width, height, depth, colour


def check_png(data: bytes, size: int) -> None:
    width, height, depth, colour = png_header(data)
    if (width, height) != (size, size):
        raise ValueError(f'PNG is {width} x {height}, expected {size} x {size}')
    if depth != 8 or colour != 6:
        raise ValueError(f'PNG is depth {depth} colour type {colour}, expected 8-bit RGBA (type 6)')


def build_icns(images: dict[int, bytes]) -> bytes:
    entries = b''.join(
        kind.encode('ascii') + struct.pack('>I', 8 + len(images[size])) + images[size] for kind, size in ICNS_TYPES
    )
    return b'icns' + struct.pack('>I', 8 + len(entries)) + entries


def build_ico(images: dict[int, bytes]) -> bytes:
    header = struct.pack('<HHH', 0, 1, len(ICO_SIZES))
    offset = len(header) + 16 * len(ICO_SIZES)
    directory = b''
    payload = b''
    for size in ICO_SIZES:
        data = images[size]
        side = 0 if size >= 256 else size  # 0 stands for 256 in the one-byte fields
        directory += struct.pack('<BBBBHHII', side, side, 0, 0, 1, 32, len(data), offset + len(payload))
        payload += data
    return header + directory + payload


def outputs() -> dict[str, bytes]:
    sizes = sorted({16, 32, 48, 64, 128, 256, 512})
    images = {size: render(size) for size in sizes}
    return {
        '32x32.png': images[32],
        '128x128.png': images[128],
        '128x128@2x.png': images[256],
        'icon.icns': build_icns(images),
        'icon.ico': build_ico(images),
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--check', action='store_true', help='compare with the committed icons instead of writing')
    args = parser.parse_args()
    if shutil.which('rsvg-convert') is None:
        print('rsvg-convert not found: apt-get install -y librsvg2-bin', file=sys.stderr)
        return 2
    files = outputs()
    if args.check:
        stale = [name for name, data in files.items() if not (OUT / name).is_file() or (OUT / name).read_bytes() != data]
        for name in stale:
            print(f'icons/{name} is missing or out of date', file=sys.stderr)
        return 1 if stale else 0
    OUT.mkdir(exist_ok=True)
    for name, data in files.items():
        (OUT / name).write_bytes(data)
        print(f'icons/{name}: {len(data)} bytes')
    return 0


if __name__ == '__main__':
    sys.exit(main())
