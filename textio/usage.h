// The usage text that every program shows for -h or --help.
#pragma once

// True when an argument after the program's name is exactly "-h" or "--help":
// the program then prints its usage and ends with status 0, before anything
// else. Any other argument, one starting with '-' included, keeps its meaning.
bool AsksForHelp(int argc, char** argv);
