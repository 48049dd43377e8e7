# SPDX-License-Identifier: MIT
# Copies a text file with CR LF line ends, for the OS/2 and DOS zip.
# Usage: cmake -DIN=FILE -DOUT=FILE -P crlf.cmake
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
