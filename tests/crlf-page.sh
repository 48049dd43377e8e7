# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by the Windows and DOS end-to-end scripts, whose programs end every
# line of the page and of their messages with CR LF. Expects fail(); the
# caller names the credits with page_credits HOMEPAGE EMAIL AUTHOR, and the
# page is compared against $body, built with sized, unsized and line_break in
# the page's own order and started afresh with next_page.

crlf() { REPLY=${1//$'\n'/$'\r\n'}; }

# Compares a file with the text expected, byte for byte.
expect_file() {
  local what=$1 file=$2 expected=$3
  if [ ! -f "$file" ]; then
    fail "no $what ($(basename "$file"))"
  elif ! printf '%s' "$expected" | cmp -s - "$file"; then
    fail "$what differs (expected, then got; ^M is CR)"
    printf '%s' "$expected" | cat -A | head -60
    echo "----"
    cat -A "$file" | head -60
  fi
}

head_text=$'<HEAD>\n<CENTER>\n<TITLE>Index of Images</TITLE>\n<H1>Index of Images</H1>\n</CENTER>\n</HEAD>\n'
head_text+=$'<BODY>\n\n<HR>\n<FONT SIZE=-1>\n'
# The foot names the credits the programs were built with.
page_credits() {
  local homepage=$1 email=$2 author=$3
  foot_text=$'<FONT SIZE=+1>\n<FONT SIZE=-2>\n</BODY>\n\n<HR>\nPage created: @STAMP@\n\n<BR>\n\n'
  foot_text+=$'This page has automatically been created using <B>zarven</B> \nGet more information about it at \n'
  foot_text+="<A HREF = \"$homepage\">my homepage.</A>"$'\n\n<BR>\nSend comments to: \n<ADDRESS>\n'
  foot_text+="<A HREF = \"mailto:$email\">$author</A>"$'\n</ADDRESS>\n</HTML>\n'
}
stamp_form='^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] '
stamp_form+='[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}$'

# Entries: sized NAME WIDTH HEIGHT [SRC], unsized NAME [SRC], where SRC is the
# link when it is not the name with each \ written as /; and the break that
# ends a row, written where the expected page has it.
body=
sized() {
  local src=${4-${1//\\//}}
  body+=$'\n<IMG\n SRC    = "'"$src"$'"\n WIDTH  = '"$2"$'\n HEIGHT = '"$3"$'\n HSPACE = 10\n ALT    = "'"$1"
  body+=$'"\n ALIGN  = MIDDLE\n>\n '"$1 ($2 x $3)"$'\n'
}
unsized() {
  local src=${2-${1//\\//}}
  body+=$'\n<IMG\n SRC    = "'"$src"$'"\n ALT    = "'"$1"$'"\n ALIGN  = MIDDLE\n>\n '"$1"$'\n'
}
line_break() { body+=$'\n<BR>\n'; }
next_page() { body=; }

# The page in file PAGE must be the head, $body, then the foot, whose time
# stamp has the fixed 25-character form.
expect_page_file() {
  local page=$1
  if [ ! -f "$page" ]; then
    fail "no page written"
    return
  fi
  local stamp
  stamp=$(grep -a '^Page created: ' "$page" | head -n 1 | sed 's/^Page created: //; s/\r$//')
  [[ $stamp =~ $stamp_form ]] || fail "time stamp '$stamp'"
  crlf "$head_text$body${foot_text/@STAMP@/$stamp}"
  expect_file "page" "$page" "$REPLY"
}

# The time stamp of the page in file PAGE must be a real date, its weekday
# included, and the host's local time at some moment from FROM to TO (seconds
# since 1970), give or take SLACK seconds.
expect_stamp_within() {
  local page=$1 from=$2 to=$3 slack=$4 stamp weekday month day time year at
  stamp=$(grep -a '^Page created: ' "$page" 2>/dev/null | head -n 1 | sed 's/^Page created: //; s/\r$//')
  read -r weekday month day time year <<<"$stamp"
  if ! at=$(LC_ALL=C date -d "$month $day $year $time" +%s 2>/dev/null); then
    fail "time stamp '$stamp' is no date"
    return
  fi
  [ "$(LC_ALL=C date -d "@$at" +%a)" = "$weekday" ] || fail "time stamp '$stamp': that day is a $(LC_ALL=C date -d "@$at" +%A)"
  if ((at < from - slack || at > to + slack)); then
    fail "time stamp '$stamp' is not the local time of the run, $(LC_ALL=C date -d "@$from") to $(LC_ALL=C date -d "@$to")"
  fi
}
