// The usage text that every program shows for -h or --help.
#pragma once

// True when an argument after the program's name is exactly "-h" or
// "--help". The program then writes its usage text to standard output and
// ends with status 0 before it makes, registers or forks anything. Any other
// argument, one that starts with '-' included, keeps its usual meaning.
bool AsksForHelp(int argc, char** argv);
