#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# zarven --gallery over pictures made with real encoders (ImageMagick,
# libjpeg-turbo's cjpeg, exiftool, cwebp, avifenc): the thumbnails' sizes,
# the turned photos upright, no metadata carried over, the page through tidy,
# the thumbnails reused on a second run and byte for byte the same when made
# again, the stale ones removed and nothing else, and a folder that is a link
# refused.
# Usage: check-gallery.sh ZARVEN
set -uo pipefail
zarven=$(realpath "$1")

for tool in convert identify cjpeg exiftool tidy; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (imagemagick, libjpeg-turbo-progs, libimage-exiftool-perl, tidy)"
    exit 77
  fi
done
have() {
  command -v "$1" >/dev/null && return 0
  echo "note: $1 is not installed (Debian package $2): its pictures are left out"
  return 1
}

export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The colour at x,y of a picture, as ImageMagick names it, each channel taken
# as on or off: red, blue, white and the like survive JPEG's losses.
colour_at() {
  convert "$1" -format "%[fx:p{$2,$3}.r>0.6?1:0]%[fx:p{$2,$3}.g>0.6?1:0]%[fx:p{$2,$3}.b>0.6?1:0]" info:
}
thumbnail_of() {
  grep -E "href=\"(\./)?$1\"><img" imgindex.htm | sed -n 's/.*src="\(imgindex\.thumbs\/[^"]*\)".*/\1/p'
}

# A photo of the size phones make, and one stored on its side: top red,
# bottom blue, with an Exif orientation that turns it clockwise and a place
# where it was taken.
convert -size 1008x756 plasma:fractal -seed 5 -resize 4032x3024! photo.ppm
cjpeg -quality 90 -outfile photo.jpg photo.ppm
convert -size 800x300 xc:red -size 800x300 xc:blue -append halves.ppm
cjpeg -quality 90 -outfile turned.jpg halves.ppm
exiftool -q -overwrite_original -n -Orientation=6 -GPSLatitude=48.8584 -GPSLatitudeRef=N \
  -GPSLongitude=2.2945 -GPSLongitudeRef=E turned.jpg
convert halves.ppm halves.png
convert -size 300x200 gradient:steelblue-khaki small.gif
convert -size 900x500 gradient:red-blue wide.bmp
pictures=(photo.jpg turned.jpg halves.png small.gif wide.bmp)
if have cwebp webp; then
  cwebp -quiet halves.ppm -o halves.webp
  pictures+=(halves.webp)
fi
if have avifenc libavif-bin; then
  # Turned anticlockwise once shown: the red top ends on the left.
  avifenc --irot 1 halves.png turned.avif >/dev/null
  pictures+=(turned.avif)
fi
printf 'no picture at all' >broken.jpg
mkdir folder

"$zarven" --gallery "${pictures[@]}" broken.jpg folder gone.jpg >out.txt 2>err.txt
status=$?
[ "$status" -eq 0 ] || fail "first run: status $status"
[ -s out.txt ] && fail "first run: standard output: $(cat out.txt)"
grep -q 'Could not find gone.jpg!' err.txt || fail "no message for the missing name"
grep -q 'No thumbnail for broken.jpg: ' err.txt || fail "no message for the broken picture"
[ "$(wc -l <err.txt)" -eq 2 ] || fail "standard error has more than the two messages: $(cat err.txt)"

# Every picture a thumbnail within 480 pixels; the broken one and the folder
# a box with their name and no image.
for picture in "${pictures[@]}"; do
  thumbnail=$(thumbnail_of "$picture")
  if [ -z "$thumbnail" ] || [ ! -f "$thumbnail" ]; then
    fail "$picture: no thumbnail"
    continue
  fi
  read -r width height < <(identify -format '%w %h\n' "$thumbnail")
  if [ "$width" -gt 480 ] || [ "$height" -gt 480 ]; then
    fail "$picture: thumbnail of $width x $height"
  fi
done
grep -qF '<figure><a class="box name" href="broken.jpg">broken.jpg</a>' imgindex.htm || fail "broken.jpg has no box of its own"
grep -qF '<figure><a class="box name" href="folder">folder</a>' imgindex.htm || fail "the folder has no box of its own"
[ "$(thumbnail_of small.gif | xargs identify -format '%w %h')" = "300 200" ] || fail "the small GIF was scaled"


# The turned photo stands upright: 360 wide and 480 high, red on the right.
turned=$(thumbnail_of turned.jpg)
[ "$(identify -format '%w %h' "$turned")" = "360 480" ] || fail "turned.jpg: $(identify -format '%w %h' "$turned")"
[ "$(colour_at "$turned" 300 240)" = 100 ] || fail "turned.jpg: not red on the right"
[ "$(colour_at "$turned" 30 240)" = 001 ] || fail "turned.jpg: not blue on the left"
grep -qF '<a href="turned.jpg">turned.jpg</a><br>600 × 800' imgindex.htm || fail "turned.jpg: not captioned 600 x 800"
if [ -f turned.avif ]; then
  avif=$(thumbnail_of turned.avif)
  [ "$(colour_at "$avif" 30 240)" = 100 ] || fail "turned.avif: not red on the left"
  [ "$(colour_at "$avif" 300 240)" = 001 ] || fail "turned.avif: not blue on the right"
fi
# Nothing of the photo's metadata, its place least of all.
for thumbnail in imgindex.thumbs/*; do
  tags=$(exiftool -s -s -s -GPS:all -EXIF:all -XMP:all "$thumbnail")
  [ -z "$tags" ] || fail "$thumbnail carries metadata: $tags"
done

# The markup: tidy knows no loading or decoding attributes yet; anything else
# it says is a fault.
tidy -q -e imgindex.htm 2>tidy.txt
grep -v -E 'proprietary attribute "(loading|decoding)"' tidy.txt >tidy-left.txt
[ -s tidy-left.txt ] && fail "tidy: $(cat tidy-left.txt)"

# A second run over the same names, the page and its folder among them: the
# same thumbnails, untouched, and neither the page nor the folder listed.
stat -c '%n %i %Y %s' imgindex.thumbs/* >before.txt
sleep 1.1
"$zarven" --gallery ./* 2>err2.txt >/dev/null
stat -c '%n %i %Y %s' imgindex.thumbs/* >after.txt
for picture in "${pictures[@]}"; do
  thumbnail=$(thumbnail_of "$picture")
  [ "$(grep -F "${thumbnail#imgindex.thumbs/} " after.txt | cut -d' ' -f2-)" = \
    "$(grep -F "${thumbnail#imgindex.thumbs/} " before.txt | cut -d' ' -f2-)" ] || fail "$picture: thumbnail made again"
done
grep -qE 'href="(\./)?imgindex\.(htm|thumbs)' imgindex.htm && fail "the page lists itself or its folder"

# One picture under two names, made at once by two workers: one thumbnail,
# whole, and no temporary file left.
rm -r imgindex.thumbs
"$zarven" --gallery photo.jpg ./photo.jpg ././photo.jpg turned.jpg ./turned.jpg 2>err4.txt >/dev/null || fail "two names: status $?"
[ -s err4.txt ] && fail "two names: $(cat err4.txt)"
shopt -s nullglob
made=(imgindex.thumbs/* imgindex.thumbs/.*.part)
shopt -u nullglob
[ "${#made[@]}" -eq 2 ] || fail "two names: ${made[*]}"
"$zarven" --gallery "${pictures[@]}" 2>/dev/null

# Made afresh, the thumbnails are the same bytes.
mkdir saved && cp imgindex.thumbs/* saved/
rm -r imgindex.thumbs
"$zarven" --gallery "${pictures[@]}" 2>/dev/null
for saved in saved/*; do
  cmp -s "$saved" "imgindex.thumbs/${saved#saved/}" || fail "${saved#saved/}: not the same bytes when made again"
done

# Stale thumbnails go; what the tool did not make stays: a file of the user,
# a link and a file of another user under a thumbnail's name. A temporary
# file left by a run cut short goes too.
echo notes >imgindex.thumbs/notes.txt
ln -s ../photo.jpg imgindex.thumbs/00000000000000aa-10x10.jpg
cp saved/"$(ls saved | head -n 1)" imgindex.thumbs/00000000000000bb-10x10.jpg
if [ "$(id -u)" -eq 0 ]; then chown nobody imgindex.thumbs/00000000000000bb-10x10.jpg; fi
echo part >imgindex.thumbs/.00000000000000cc-10x10.jpg.4242-7.part
photo=$(thumbnail_of photo.jpg)
touch -d '2001-01-01' turned.jpg
old_turned=$(thumbnail_of turned.jpg)
"$zarven" --gallery turned.jpg halves.png 2>/dev/null
[ -e "$photo" ] && fail "the thumbnail of a picture no longer named stays"
[ -e "$old_turned" ] && fail "the thumbnail of a changed picture stays"
new_turned=$(thumbnail_of turned.jpg)
{ [ -n "$new_turned" ] && [ "$new_turned" != "$old_turned" ] && [ -f "$new_turned" ]; } || fail "the changed picture got no new thumbnail"
[ -f imgindex.thumbs/notes.txt ] || fail "the user's file was removed"
[ -L imgindex.thumbs/00000000000000aa-10x10.jpg ] || fail "a link was removed"
if [ "$(id -u)" -eq 0 ]; then
  [ -f imgindex.thumbs/00000000000000bb-10x10.jpg ] || fail "another user's file was removed"
fi
[ -e imgindex.thumbs/.00000000000000cc-10x10.jpg.4242-7.part ] && fail "a temporary file left behind stays"
left=(imgindex.thumbs/[0-9a-f]*-*.jpg)
[ "${#left[@]}" -eq 4 ] || fail "stale thumbnails left: ${left[*]}"

# A folder that is a link is never written through.
rm -r imgindex.thumbs
mkdir elsewhere
ln -s elsewhere imgindex.thumbs
"$zarven" --gallery photo.jpg 2>err3.txt >/dev/null
status=$?
[ "$status" -eq 95 ] || fail "thumbnail folder a link: status $status"
grep -q 'Could not use the folder imgindex.thumbs for thumbnails' err3.txt || fail "thumbnail folder a link: $(cat err3.txt)"
[ -z "$(ls elsewhere)" ] || fail "written through the link: $(ls elsewhere)"
grep -qF '<figure><a class="box name" href="photo.jpg">photo.jpg</a>' imgindex.htm || fail "no box for the photo without its thumbnail"

# Where a file has the option's name, it is a name and the page is the design's.
rm imgindex.thumbs
touch -- --gallery
"$zarven" --gallery photo.jpg 2>/dev/null
head -n 1 imgindex.htm | grep -q '^<HEAD>' || fail "a file named --gallery was taken as the option"
[ -e imgindex.thumbs ] && fail "a file named --gallery made a thumbnail folder"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "every gallery check passed (${#pictures[@]} pictures)"
