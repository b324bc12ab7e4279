#pragma once
// Program entry: the whole run sequence of kova (app/main.cpp only calls it).
#include <string>
#include <string_view>

namespace kova {

// Case name of the optimization file name: the last component of the path cut
// before its first "."; the whole last component when it holds no ".".
std::string caseNameOf(std::string_view optimizationFile);

}  // namespace kova

// Runs kova on the command line; returns the exit status of a completed run.
// Errors end the process with their own status (usage: 1).
int kovaMain(int argc, char** argv);
