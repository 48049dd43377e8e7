// SPDX-License-Identifier: MIT
// Reads an index page back the way a browser tokenises it and checks that it
// shows exactly the expected entries and nothing a name could have added.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Returns an empty string when page holds, in order, one IMG for each of
// names (whose SRC, ALT and caption give the name back) inside the fixed head
// and foot, and no other markup; otherwise says what is wrong.
std::string CheckPage(std::string_view page, const std::vector<std::string>& names);
