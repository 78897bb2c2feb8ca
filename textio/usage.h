// The usage text that every program shows for -h or --help.
#pragma once

#include <string>
#include <string_view>

// True when an argument after the program's name is exactly "-h" or "--help":
// the program then prints its usage and ends with status 0, before anything
// else. Any other argument, one starting with '-' included, keeps its meaning.
bool AsksForHelp(int argc, char** argv);

// The name the program was called by: what argv[0] ends in after its last '/'
// ("ipcchat-server" installed, "server" in the build tree). own_name, the
// build tree's, where argv[0] is missing or empty or ends in '/'.
std::string_view CalledName(int argc, char** argv, std::string_view own_name);

// usage, a usage text whose first "%s" stands for the program's name, with
// name in its place in visible form (textio/visible.h): a name with a control
// character cannot break the line or drive the terminal.
std::string UsageText(std::string_view usage, std::string_view name);
