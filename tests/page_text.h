// SPDX-License-Identifier: MIT
// The page's fixed texts, its two entry forms and zarven-jpeginfo's report,
// written out from their formats, for the tests to build expected output from.
#pragma once

#include <regex>
#include <string>

inline const std::string kHead =
    "<HEAD>\n<CENTER>\n<TITLE>Index of Images</TITLE>\n<H1>Index of Images</H1>\n</CENTER>\n</HEAD>\n"
    "<BODY>\n\n<HR>\n<FONT SIZE=-1>\n";

inline const std::string kBreak = "\n<BR>\n";

inline std::string Sized(const std::string& name, unsigned width, unsigned height) {
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  return "\n<IMG\n SRC    = \"" + name + "\"\n WIDTH  = " + w + "\n HEIGHT = " + h +
         "\n HSPACE = 10\n ALT    = \"" + name + "\"\n ALIGN  = MIDDLE\n>\n " + name + " (" + w + " x " +
         h + ")\n";
}

inline std::string Unsized(const std::string& name) {
  return "\n<IMG\n SRC    = \"" + name + "\"\n ALT    = \"" + name + "\"\n ALIGN  = MIDDLE\n>\n " + name +
         "\n";
}

// The foot as a regular expression, the time stamp line as a pattern.
inline std::string FootPattern(const std::string& homepage, const std::string& email, const std::string& author) {
  return "<FONT SIZE=\\+1>\n<FONT SIZE=-2>\n</BODY>\n\n<HR>\n"
         "Page created: (Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
         "[ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n\n<BR>\n\n"
         "This page has automatically been created using <B>zarven</B> \n"
         "Get more information about it at \n<A HREF = \"" +
         homepage + "\">my homepage\\.</A>\n\n<BR>\nSend comments to: \n<ADDRESS>\n<A HREF = \"mailto:" + email +
         "\">" + author + "</A>\n</ADDRESS>\n</HTML>\n";
}

// The page cut where its head ends and its foot begins: body is the entries
// between them, foot the rest. False when the page does not begin with the
// head or has no foot.
inline bool SplitPage(const std::string& page, std::string* body, std::string* foot) {
  const std::size_t footStart = page.find("<FONT SIZE=+1>\n", kHead.size());
  if (page.compare(0, kHead.size(), kHead) != 0 || footStart == std::string::npos) return false;
  *body = page.substr(kHead.size(), footStart - kHead.size());
  *foot = page.substr(footStart);
  return true;
}

// Whether foot is the page's foot with these credits, shown with & < > "
// escaped, and a time stamp of the fixed form.
inline bool IsFoot(const std::string& foot, const std::string& homepage, const std::string& email,
                   const std::string& author) {
  const auto shown = [](const std::string& credit) {
    std::string pattern;
    for (const char c : credit) {
      if (c == '&') pattern += "&amp;";
      else if (c == '<') pattern += "&lt;";
      else if (c == '>') pattern += "&gt;";
      else if (c == '"') pattern += "&quot;";
      else if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += std::string("\\") + c;
      else pattern += c;
    }
    return pattern;
  };
  return std::regex_match(foot, std::regex(FootPattern(shown(homepage), shown(email), shown(author))));
}

// zarven-jpeginfo's four lines, values from column 21.
inline std::string Report(unsigned bps, unsigned height, unsigned width, const std::string& colorModel) {
  return "BPS:                " + std::to_string(bps) + "\nHeight:             " + std::to_string(height) +
         "\nWidth:              " + std::to_string(width) + "\nColors:             " + colorModel + "\n";
}
