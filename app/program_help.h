#pragma once
// The programs' own help and version texts. Each program prints them for --help and --version, and
// the man pages are generated from the same texts at build time (zentab_man_page), so a page lists
// every command and option the program takes.

// The project's version, from CMake's project() (one number for every program).
const char* ZentabVersion();

// The help of zentabctl and of the desktop program zentab: usage lines, a blank line, then the
// description. Lines fit 80 columns.
const char* ZentabctlHelp();
const char* ZentabHelp();
