#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Remakes the seed corpora from the samples and from small inputs written out
# here byte by byte, like the test fixtures.
set -euo pipefail
cd "$(dirname "$0")"
samples=../samples
rm -rf corpus && mkdir -p corpus/jpeg_walk corpus/probes corpus/page_writer corpus/startup_args corpus/wide_names

soi='\xff\xd8'
app0='\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00'
sof0='\xff\xc0\x00\x11\x08\x01\xe0\x02\x80\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00'
sof2='\xff\xc2\x00\x0b\x08\x00\xc8\x01\x2c\x01\x01\x11\x00'
sof1='\xff\xc1\x00\x0b\x08\x00\x10\x00\x10\x01\x01\x11\x00'
sos='\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\x12\x34\x56'
seed() { printf '%b' "$2" > "corpus/$1"; }

cp "$samples"/*.jpg corpus/jpeg_walk/
seed jpeg_walk/sof0-after-app0 "$soi$app0$sof0"
seed jpeg_walk/sof2 "$soi$sof2"
seed jpeg_walk/sof1-then-scan "$soi$app0$sof1$sos"
seed jpeg_walk/eoi-first "$soi\xff\xd9"
seed jpeg_walk/tem-first "$soi\xff\x01$sof0"
seed jpeg_walk/rst0-first "$soi\xff\xd0"
seed jpeg_walk/fill-byte-code "$soi\xff\xff\x00\x04ab$sof0"
seed jpeg_walk/length-1 "$soi\xff\xfe\x00\x01$sof0"
seed jpeg_walk/length-past-end "$soi\xff\xfe\xff\xff$sof0"
seed jpeg_walk/frame-cut-short "$soi\xff\xc0\x00\x11\x08\x01"
seed jpeg_walk/no-soi "$app0$sof0"
seed jpeg_walk/empty ''
seed jpeg_walk/one-byte '\xff'
seed jpeg_walk/ends-after-prefix "$soi\xff"
seed jpeg_walk/ends-after-code "$soi\xff\xfe"
# Exif orientation 6, little-endian TIFF header, between the JFIF segment and the frame.
exif='\xff\xe1\x00\x1eExif\x00\x00II\x2a\x00\x08\x00\x00\x00\x01\x00\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00'
seed jpeg_walk/exif-orientation "$soi$app0$exif$sof0"
for cut in 4 6 7 9 11; do
  printf '%b' "$soi$sof0" | head -c "$cut" > "corpus/jpeg_walk/frame-cut-after-$cut"
done

cp "$samples"/*.gif "$samples"/notes.txt "$samples"/picture.png "$samples"/grayscale.jpg \
  "$samples"/exif-first.jpg "$samples"/progressive.jpg "$samples"/rotated.jpg corpus/probes/
seed probes/gif-header-only 'GIF87a\x40\x01\xc8\x00'
seed probes/gif-cut-short 'GIF89a\x40\x01\xc8'
seed probes/jfif-signature-only "$soi$app0"
seed probes/jfif-sof1 "$soi$app0$sof1$sos"
seed probes/five-bytes 'GIF89'
seed probes/jfif-exif-orientation "$soi$app0$exif$sof0"

seed page_writer/mixed '\x06a.gif\x00\x01notes.txt\x00\x00gone.png\x00\x03folder'
seed page_writer/markup '\x05"><img src=x onerror=alert(1)> & 50% #1?.gif\x00\x01<b>\x00\x00<b>gone'
seed page_writer/wide-rows '\x4ea.gif\x00\x4eb.gif\x00\xfec.gif\x00\x02zero-width.gif\x00\x01t\x00\x4ed.gif'
seed page_writer/in-folder '\x03d\x00\x0ad/x.gif\x00\x01d/y&z\x00\x00.\x00\x00d'
seed page_writer/same-name-twice '\x01x\x00\x00x\x00\x01 \n\t spaced\r'

# A command line, a NUL, then listing entries: a flag byte (1 directory,
# 2 hidden, 4 system, 8 an ordinary file) and a name each, separated by NULs.
listing='\x08b.gif\x00\x08A.gif\x00\x08a.gif\x00\x01sub\x00\x02.hidden.gif\x00\x04sys.gif'
seed startup_args/patterns "zarven.exe *.gif pics\\*.gif C:pics\\?.gif x:y*.gif\x00$listing"
seed startup_args/quotes '"C:\\Program Files\\zarven.exe" "*.gif" "a b" c\\\\\"d "e\\"f" g\\h\x00\x08x.gif'
seed startup_args/no-match 'zarven *.png\x00\x01dir.png\x00\x02hidden.png'
seed startup_args/blanks-only ' \t  '
seed startup_args/plain-words 'zarven one *.gif two ?.gif C:*.gif\x00\x08b.gif\x00\x08A.gif\x00\x01dir.gif\x00\x08a.gif\x00\x02h.gif'

# Read both as UTF-16 units (little-endian pairs) and as UTF-8 bytes.
seed wide_names/utf8-names 'M\xc3\xbcll.gif \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xb7 \xf4\x8f\xbf\xbf'
seed wide_names/utf8-lone-surrogate 'a\xed\xa0\x80b'
seed wide_names/utf8-overlong '\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf'
seed wide_names/utf16-names 'M\x00\xfc\x00\xe5\x65\x2c\x67\x3d\xd8\xf7\xdc\xff\xdb\xff\xdf'
seed wide_names/utf16-lone-surrogates '\x00\xd8a\x00\x00\xdc\x00\xdc\x00\xd8'
