// SPDX-License-Identifier: MIT
// What the start-up code of the OS/2 programs keeps for the system services.
#pragma once

// The command line as OS/2 hands it to the program: its name, a NUL, the
// arguments as typed, a NUL.
extern const char* os2CommandLine;
