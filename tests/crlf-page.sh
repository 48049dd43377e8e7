# SPDX-License-Identifier: MIT
# Sourced by the Windows and DOS end-to-end scripts, whose programs end every
# line of the page and of their messages with CR LF. Expects fail() and the
# credits in $homepage, $email and $author; compares the page against $body.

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
foot_text=$'<FONT SIZE=+1>\n<FONT SIZE=-2>\n</BODY>\n\n<HR>\nPage created: @STAMP@\n\n<BR>\n\n'
foot_text+=$'This page has automatically been created using <B>zarven</B> \nGet more information about it at \n'
foot_text+="<A HREF = \"$homepage\">my homepage.</A>"$'\n\n<BR>\nSend comments to: \n<ADDRESS>\n'
foot_text+="<A HREF = \"mailto:$email\">$author</A>"$'\n</ADDRESS>\n</HTML>\n'
stamp_form='^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] '
stamp_form+='[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}$'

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
