// The page's fixed texts and its two entry forms, written out from the page
// format, for the tests to build expected pages from.
#pragma once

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
