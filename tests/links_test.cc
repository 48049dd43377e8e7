// SPDX-License-Identifier: MIT
// The SRC rule: the link the page gives each name, for both path styles.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support.h"
#include "zarven.h"

namespace {

std::string Link(const std::string& name, PathStyle style) {
  std::FILE* page = std::tmpfile();
  WriteLink(page, name.c_str(), style);
  return ReadBack(page);
}

struct LinkCase {
  const char* what;
  std::string name;
  const char* posix;  // the SRC value as written in the page
  const char* dos;
};

// RFC 3986 path characters and '/' stand as they are; every other byte is
// %XX with upper-case digits, and '&' then becomes "&amp;" for the page.
const LinkCase kCases[] = {
    {"plain name", "holiday.gif", "holiday.gif", "holiday.gif"},
    {"every kept byte", "AZaz09-._~!$'()*+,;=@/x:y", "AZaz09-._~!$'()*+,;=@/x:y", "AZaz09-._~!$'()*+,;=@/x:y"},
    {"ampersand", "fish&chips.gif", "fish&amp;chips.gif", "fish&amp;chips.gif"},
    {"blanks at both ends", " a.gif ", "%20a.gif%20", "%20a.gif%20"},
    {"tab, line feed, carriage return", "a\tb\nc\rd", "a%09b%0Ac%0Dd", "a%09b%0Ac%0Dd"},
    {"markup", "\"><img>.gif", "%22%3E%3Cimg%3E.gif", "%22%3E%3Cimg%3E.gif"},
    {"percent, hash, question mark", "50%41#1?.gif", "50%2541%231%3F.gif", "50%2541%231%3F.gif"},
    {"other ASCII punctuation", "[a]{b}|c^d`e", "%5Ba%5D%7Bb%7D%7Cc%5Ed%60e", "%5Ba%5D%7Bb%7D%7Cc%5Ed%60e"},
    {"DEL and a control byte", std::string("a\x7F\x01", 3), "a%7F%01", "a%7F%01"},
    {"Latin-1 bytes", "gr\xFC\xDF.gif", "gr%FC%DF.gif", "gr%FC%DF.gif"},
    {"UTF-8 bytes", "gr\xC3\xBC\xC3\x9F.gif", "gr%C3%BC%C3%9F.gif", "gr%C3%BC%C3%9F.gif"},
    {"a colon that would make a scheme", "img:colon.gif", "img%3Acolon.gif", "img%3Acolon.gif"},
    {"colons before and after a slash", "a:b/c:d", "a%3Ab/c:d", "a%3Ab/c:d"},
    {"one leading slash", "/pics/a.gif", "/pics/a.gif", "/pics/a.gif"},
    {"leading slashes that would make a host", "//host/a.gif", "/host/a.gif", "file://host/a.gif"},
    {"many leading slashes", "////pics/a.gif", "/pics/a.gif", "file:////pics/a.gif"},
    {"slashes inside stay", "a//b.gif", "a//b.gif", "a//b.gif"},
    {"backslash", "pics\\a.gif", "pics%5Ca.gif", "pics/a.gif"},
    {"drive and backslash", "C:\\pics\\a.gif", "C%3A%5Cpics%5Ca.gif", "file:///C:/pics/a.gif"},
    {"drive and slash", "c:/pics/a.gif", "c%3A/pics/a.gif", "file:///c:/pics/a.gif"},
    {"drive without a separator", "C:a.gif", "C%3Aa.gif", "C%3Aa.gif"},
    {"server and share", "\\\\server\\share\\a b.gif", "%5C%5Cserver%5Cshare%5Ca%20b.gif",
     "file://server/share/a%20b.gif"},
    {"a separator then a colon", "\\x:y", "%5Cx%3Ay", "/x:y"},
    // Windows device paths link as the path after the prefix, never a host "?" or ".".
    {"long path and drive", "\\\\?\\C:\\pics\\a.gif", "%5C%5C%3F%5CC%3A%5Cpics%5Ca.gif", "file:///C:/pics/a.gif"},
    {"device path and drive", "\\\\.\\C:\\a.gif", "%5C%5C.%5CC%3A%5Ca.gif", "file:///C:/a.gif"},
    {"device path with slashes", "//./c:/a.gif", "/./c:/a.gif", "file:///c:/a.gif"},
    {"long path to a share", "\\\\?\\UNC\\server\\share\\a.gif", "%5C%5C%3F%5CUNC%5Cserver%5Cshare%5Ca.gif",
     "file://server/share/a.gif"},
    {"long path to a share, lower case", "\\\\?\\unc\\srv\\s\\a.gif", "%5C%5C%3F%5Cunc%5Csrv%5Cs%5Ca.gif",
     "file://srv/s/a.gif"},
    {"a prefix before no drive", "\\\\?\\Volume{1}\\a.gif", "%5C%5C%3F%5CVolume%7B1%7D%5Ca.gif",
     "Volume%7B1%7D/a.gif"},
    {"UNC without its separator is a name", "\\\\?\\UNCx", "%5C%5C%3F%5CUNCx", "UNCx"},
    {"empty", "", "", ""},
};

TEST(WriteLink, EncodesEveryByteAPathMayNotHold) {
  for (const LinkCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Link(c.name, kPosixPaths), c.posix);
    EXPECT_EQ(Link(c.name, kDosPaths), c.dos);
  }
}

// Each byte alone: the kept ones as they are, '&' as "&amp;", the rest as %XX.
TEST(WriteLink, TreatsEachByteByTheRule) {
  const std::string kept =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$'()*+,;=@";
  for (int byte = 1; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    SCOPED_TRACE(byte);
    // After "x/", so that neither a leading slash nor a scheme is in play.
    const std::string got = Link(std::string("x/") + c, kPosixPaths).substr(2);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", byte);
    const std::string expected =
        c == '&' ? "&amp;" : (kept.find(c) != std::string::npos || c == ':' || c == '/') ? std::string(1, c) : hex;
    EXPECT_EQ(got, expected);
    if (c != '\\') {
      EXPECT_EQ(Link(std::string("x/") + c, kDosPaths).substr(2), expected);
    }
  }
}

TEST(WriteLink, TheSystemStyleIsTheBuildsOwn) {
  // This file is built for POSIX systems only.
  EXPECT_EQ(kSystemPathStyle, kPosixPaths);
}

}  // namespace
