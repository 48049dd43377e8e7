// Windows start-up: the console hands a program one command-line string and
// expands no wildcards, so the argument list is built here before main's steps.
#pragma once

// Replaces argc and argv with the list split from the raw command line, each
// pattern expanded to the ordinary files it matches. The list lives until the
// process ends.
void UseStartupArguments(int& argc, char**& argv);
