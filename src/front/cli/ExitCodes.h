#pragma once

// What each of bootload-uploader's exit codes means, in one table: its
// name in the table of several units, the station's lines and the JSON
// result, its rank when units end differently, and its text in --help.

#include <string>

struct TExitMeaning {
    int Value;
    const char* Name;  // null: shown as "exit N"
    int Rank;          // the worse, the higher; 0 for uploaded
    const char* Help;  // what --help says of it
};

// The meaning of a code of this program's; null for any other.
const TExitMeaning* FindExit(int code);

// What a unit's code says in the table, the station's lines and the JSON.
std::string ExitName(int code);

// The worse of two codes: the release or the command line first, as they
// fail every unit alike; then a session that died, a unit left part-flashed,
// one never reached, and a cancel.
int WorseExit(int one, int other);

// The exit codes' part of --help, each code's line and the order.
std::string ExitCodesHelp();
