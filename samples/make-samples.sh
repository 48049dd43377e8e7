#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Remakes the sample images with real encoders. The sizes asked for here are the
# ones the tests expect. Needs imagemagick, libjpeg-turbo-progs and
# libimage-exiftool-perl; the committed files are what the tests use.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$convert" -size 120x80 gradient:navy-gold "GIF87:gif87a.gif"
"$convert" -size 200x150 gradient:red-blue -colors 64 "GIF:gif89a.gif"

"$convert" -size 320x240 gradient:teal-orange "$work/landscape.ppm"
cjpeg -quality 75 -outfile baseline.jpg "$work/landscape.ppm"

"$convert" -size 300x200 gradient:green-white "$work/progressive.ppm"
cjpeg -quality 75 -progressive -outfile progressive.jpg "$work/progressive.ppm"

"$convert" -size 90x60 gradient:black-white "$work/gray.pgm"
cjpeg -quality 75 -grayscale -outfile grayscale.jpg "$work/gray.pgm"

# A camera-style file: the Exif segment comes first and there is no JFIF segment.
"$convert" -size 160x120 gradient:purple-yellow "$work/camera.ppm"
cjpeg -quality 75 -outfile exif-first.jpg "$work/camera.ppm"
exiftool -q -overwrite_original -n -Orientation=1 -Make=Sample exif-first.jpg
exiftool -q -overwrite_original -JFIF:all= exif-first.jpg

# A JFIF photo stored as 640 x 480 whose Exif orientation 6 says it is seen
# turned a quarter, 480 x 640: exiftool puts the Exif segment after the JFIF one.
"$convert" -size 640x480 gradient:steelblue-khaki "$work/turned.ppm"
cjpeg -quality 50 -outfile rotated.jpg "$work/turned.ppm"
exiftool -q -overwrite_original -n -Orientation=6 rotated.jpg

# A JFIF file whose frame header lies beyond the first 4196 bytes.
"$convert" -size 100x100 gradient:white-gray "$work/square.ppm"
cjpeg -quality 75 -outfile "$work/square.jpg" "$work/square.ppm"
head -c 5000 /dev/zero | tr '\0' 'x' > "$work/comment.txt"
wrjpgcom -cfile "$work/comment.txt" "$work/square.jpg" > long-comment.jpg

"$convert" -size 64x64 gradient:white-black PNG:picture.png
printf 'zarven sample: a plain text file, which gets no size.\n' > notes.txt
