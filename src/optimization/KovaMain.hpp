#pragma once
// Program entry: the whole run sequence of kova (app/main.cpp only calls it).
#include <functional>
#include <string>
#include <string_view>

namespace kova {

// Case name of the optimization file name: the last component of the path cut
// before its first "."; the whole last component when it holds no ".".
std::string caseNameOf(std::string_view optimizationFile);

// Runs body and returns its status. Nothing it throws leaves as an abort: an
// escaped std::bad_alloc ends the run with "Out of memory", any other standard
// exception with its what(), anything else with a message of its own; each
// with status 1 through fatal().
int runGuarded(const std::function<int()>& body);

}  // namespace kova

// Runs kova on the command line (through runGuarded); returns the exit status
// of a completed run. Errors end the process with their own status (usage: 1).
int kovaMain(int argc, char** argv);
