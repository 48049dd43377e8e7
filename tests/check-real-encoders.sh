#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes pictures with real encoders (libjpeg-turbo's cjpeg, exiftool with
# large thumbnails, ICC profiles and PNG orientations, ImageMagick, cwebp,
# avifenc), runs zarven --all-sizes over them and checks every entry against
# ImageMagick's identify, orientation applied (a PNG's as exiftool reads it):
# the size it reports when the slots can hold it, an unsized entry otherwise.
# The GIF and JFIF files the window's walk sizes must have the same entry
# without the option.
# Usage: check-real-encoders.sh ZARVEN
set -uo pipefail
zarven=$(realpath "$1")

# identify is the judge; without ImageMagick there is nothing to check against.
for tool in convert identify; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (Debian package imagemagick)"
    exit 77
  fi
done
have() {
  command -v "$1" >/dev/null && return 0
  echo "note: $1 is not installed (Debian package $2): its rows are left out"
  return 1
}

export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

convert -size 640x480 gradient:steelblue-khaki land.ppm
convert -size 300x500 plasma:fractal -seed 7 tall.ppm
convert -size 700x500 plasma:fractal -seed 3 big.ppm
convert -size 32x24 xc:orange small.ppm
convert land.ppm land.png
convert -size 200x150 gradient:none-red alpha.png

# An ICC profile of about 150 KB: a header that names its size and class,
# no tags, and padding; exiftool splits it into three APP2 segments.
profile() {
  local size=$1 octets
  octets=$(printf '\\%03o\\%03o\\%03o\\%03o' 0 $((size >> 16 & 255)) $((size >> 8 & 255)) $((size & 255)))
  {
    printf "$octets"
    printf 'lcms\004\060\000\000mntrRGB XYZ \007\352\000\014\000\021\000\000\000\000\000\000acspAPPL'
    head -c $((size - 40)) /dev/zero
  } >"$1.icc"
}

if have cjpeg libjpeg-turbo-progs; then
  cjpeg -quality 80 -outfile cjpeg-baseline.jpg land.ppm
  cjpeg -progressive -outfile cjpeg-progressive.jpg tall.ppm
  cjpeg -arithmetic -outfile cjpeg-arithmetic.jpg land.ppm
  cjpeg -grayscale -outfile cjpeg-gray.jpg tall.ppm
  cjpeg -restart 1 -outfile cjpeg-restart.jpg small.ppm
  if have exiftool libimage-exiftool-perl; then
    cjpeg -quality 95 -outfile thumb-big.jpg big.ppm
    cjpeg -quality 90 -outfile thumb.jpg land.ppm
    profile 150000
    # As cameras write them: Exif first (no JFIF), a thumbnail in it, a profile.
    for orientation in 1 3 5 6 7 8; do
      cjpeg -quality 85 -outfile "camera-$orientation.jpg" land.ppm
      exiftool -q -q -overwrite_original -JFIF:all= -n -Orientation=$orientation -Make=Camera \
        "-ThumbnailImage<=thumb.jpg" "camera-$orientation.jpg"
    done
    cjpeg -quality 85 -outfile camera-big-thumbnail.jpg tall.ppm
    exiftool -q -q -overwrite_original -JFIF:all= -n -Orientation=6 "-ThumbnailImage<=thumb-big.jpg" \
      camera-big-thumbnail.jpg
    cjpeg -quality 85 -outfile camera-profile.jpg land.ppm
    exiftool -q -q -overwrite_original -n -Orientation=8 "-ThumbnailImage<=thumb.jpg" "-ICC_Profile<=150000.icc" \
      camera-profile.jpg
    # A JFIF file whose thumbnail pushes the frame header past the first 4196 bytes.
    cjpeg -quality 85 -outfile jfif-thumbnail.jpg tall.ppm
    exiftool -q -q -overwrite_original -n -Orientation=6 "-ThumbnailImage<=thumb.jpg" jfif-thumbnail.jpg
  fi
fi

# PNG files whose eXIf chunk, written before the image data, turns them.
if have exiftool libimage-exiftool-perl; then
  for orientation in 1 3 6 8; do
    convert land.ppm "png-exif-$orientation.png"
    exiftool -q -q -overwrite_original -n -Orientation=$orientation "png-exif-$orientation.png"
  done
fi

convert land.ppm -quality 85 magick.jpg
convert tall.ppm -interlace JPEG magick-progressive.jpg
convert land.ppm magick.gif
convert tall.ppm magick.png
convert land.ppm BMP3:magick-v3.bmp
convert tall.ppm BMP2:magick-v2.bmp
convert land.ppm BMP:magick-v5.bmp
convert land.png -quality 70 magick.webp

if have cwebp webp; then
  cwebp -quiet -q 75 land.png -o cwebp-lossy.webp
  cwebp -quiet -lossless land.png -o cwebp-lossless.webp
  cwebp -quiet alpha.png -o cwebp-alpha.webp
  cwebp -quiet -metadata icc -q 60 land.png -o cwebp-plain.webp
fi
if have avifenc libavif-bin; then
  convert tall.ppm tall.png
  avifenc -s 10 land.png avifenc.avif >/dev/null
  avifenc -s 10 --irot 1 tall.png avifenc-irot1.avif >/dev/null
  avifenc -s 10 --irot 2 tall.png avifenc-irot2.avif >/dev/null
  avifenc -s 10 --irot 3 land.png avifenc-irot3.avif >/dev/null
  avifenc -s 10 alpha.png avifenc-alpha.avif >/dev/null
fi
rm -f ./*.ppm ./*.icc land.png alpha.png tall.png thumb.jpg thumb-big.jpg

files=(*)
status=0
"$zarven" --all-sizes "${files[@]}" >out.txt 2>err.txt || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: zarven --all-sizes ended with $status"; cat out.txt err.txt
  exit 1
fi
mv imgindex.htm all.htm
"$zarven" "${files[@]}" >/dev/null 2>&1 || { echo "FAIL: zarven without the option"; exit 1; }
mv imgindex.htm design.htm

# The caption of name in page: "W x H", or "-" for an unsized entry.
caption() {
  awk -v name=" $2" 'index($0, name " (") == 1 { size = substr($0, length(name) + 3); sub(/\)$/, "", size); print size; exit }
    $0 == name { print "-"; exit }' "$1"
}

failures=0
printf '%-28s %-14s %-14s %s\n' file zarven identify ""
for file in "${files[@]}"; do
  read -r width height orientation < <(identify -format '%w %h %[orientation]\n' "${file}[0]" 2>/dev/null | head -n 1)
  if [ -z "${width:-}" ]; then
    echo "FAIL: identify cannot read $file"; failures=$((failures + 1)); continue
  fi
  # identify reads no eXIf chunk of a PNG; exiftool does.
  if [[ $file == *.png ]] && command -v exiftool >/dev/null; then
    case $(exiftool -q -q -n -s3 -Orientation "$file") in
      5) orientation=LeftTop ;; 6) orientation=RightTop ;; 7) orientation=RightBottom ;; 8) orientation=LeftBottom ;;
    esac
  fi
  case $orientation in
    LeftTop | RightTop | RightBottom | LeftBottom) read -r width height <<<"$height $width" ;;
  esac
  expected="$width x $height"
  [ "$width" -gt 65535 ] || [ "$height" -gt 65535 ] && expected=-
  got=$(caption all.htm "$file")
  verdict=ok
  if [ "$got" != "$expected" ]; then
    verdict=FAIL; failures=$((failures + 1))
  fi
  printf '%-28s %-14s %-14s %s\n' "$file" "$got" "$width x $height" "$verdict"
  # What the window's walk sizes keeps its entry with the option.
  designed=$(caption design.htm "$file")
  if [ "$designed" != - ] && [ "$designed" != "$got" ]; then
    echo "FAIL: $file is $designed without the option, $got with it"; failures=$((failures + 1))
  fi
done
echo "$((${#files[@]} - failures)) of ${#files[@]} files as identify sees them"
[ "$failures" -eq 0 ]
