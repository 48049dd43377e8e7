#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Encodes the few seed images that the benchmark copies and patches into its
# image directory. Usage: make-seeds.sh DIR. Needs /usr/bin/convert (imagemagick),
# cjpeg (libjpeg-turbo-progs) and exiftool (libimage-exiftool-perl).
set -euo pipefail
dir=${1:?usage: make-seeds.sh DIR}
convert=/usr/bin/convert
for tool in "$convert" cjpeg exiftool; do
  command -v "$tool" >/dev/null || { echo "make-seeds.sh: $tool is missing" >&2; exit 1; }
done
mkdir -p "$dir"
cd "$dir"
rm -f .complete
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Smooth pictures make small files, plasma makes large ones.
"$convert" -size 80x60 gradient:navy-gold "$work/small.ppm"
"$convert" -size 320x240 gradient:teal-orange "$work/medium.ppm"
"$convert" -size 1024x768 -seed 7 plasma:fractal "$work/large.ppm"
"$convert" -size 640x480 -seed 3 plasma:fractal "$work/photo.ppm"
"$convert" -size 320x240 -seed 5 plasma:fractal "$work/snapshot.ppm"
"$convert" -size 90x60 gradient:black-white "$work/gray.pgm"

cjpeg -quality 75 -outfile jfif-small.jpg "$work/small.ppm"
cjpeg -quality 75 -outfile jfif-medium.jpg "$work/medium.ppm"
cjpeg -quality 85 -outfile jfif-large.jpg "$work/large.ppm"
cjpeg -quality 75 -grayscale -outfile jfif-gray.jpg "$work/gray.pgm"
cjpeg -quality 75 -progressive -outfile progressive-medium.jpg "$work/medium.ppm"
cjpeg -quality 85 -progressive -outfile progressive-large.jpg "$work/photo.ppm"

# Camera-style files: an Exif segment first and no JFIF segment.
cjpeg -quality 75 -outfile exif-small.jpg "$work/medium.ppm"
cjpeg -quality 90 -outfile exif-large.jpg "$work/photo.ppm"
for f in exif-small.jpg exif-large.jpg; do
  exiftool -q -overwrite_original -n -Orientation=1 -Make=Seed -Model=Bench "$f"
  exiftool -q -overwrite_original -JFIF:all= "$f"
done

# As phones and cameras write them: Exif first with a thumbnail, which puts
# the frame header 10 to 60 KB into the file.
"$convert" -size 160x120 -seed 9 plasma:fractal "$work/thumb-small.ppm"
"$convert" -size 320x240 -seed 11 plasma:fractal "$work/thumb-large.ppm"
cjpeg -quality 90 -outfile "$work/thumb-small.jpg" "$work/thumb-small.ppm"
cjpeg -quality 95 -outfile "$work/thumb-large.jpg" "$work/thumb-large.ppm"
cjpeg -quality 80 -outfile camera-small.jpg "$work/medium.ppm"
cjpeg -quality 90 -outfile camera-large.jpg "$work/photo.ppm"
for size in small large; do
  exiftool -q -overwrite_original -JFIF:all= -n -Orientation=1 -Make=Seed "-ThumbnailImage<=$work/thumb-$size.jpg" \
    "camera-$size.jpg"
done

"$convert" -size 120x80 gradient:navy-gold "GIF87:gif-small.gif"
"$convert" -size 200x150 gradient:red-blue -colors 64 "GIF:gif-medium.gif"
"$convert" "$work/snapshot.ppm" -colors 256 "GIF:gif-large.gif"

"$convert" -size 64x64 gradient:white-black PNG:other-small.png
"$convert" "$work/snapshot.ppm" -colors 64 PNG8:other-large.png
"$convert" -size 100x100 gradient:yellow-blue BMP3:other.bmp
printf 'A plain text file among the pictures; it gets no size.\n' > other.txt

touch .complete
