// SPDX-License-Identifier: MIT
// Programs that the tests run as another user: that user must reach them.
#pragma once

#include <string>

// Whether a user with no rights of its own (the others' bits alone) can reach
// and run or load path: every directory above it searchable, the file readable
// and executable.
bool OthersCanReach(const std::string& path);

// path itself where others can reach it; otherwise a copy in a directory of
// its own under the system's temporary directory, open to everyone, made once
// per path and removed when the tests end. A build under a home folder of mode
// 0700, run as root, is the case.
std::string ReachableCopy(const std::string& path);
