#pragma once
// File-system services: removal, renaming, folder listing and the executable's folder.
#include <string>
#include <vector>

namespace platform {

// Removes a file; false when it could not be removed (callers often ignore this).
bool removeFile(const std::string& path);
// Renames (moves) a file, replacing the destination; false on failure.
bool renameFile(const std::string& from, const std::string& to);
// Names (not paths) of the entries of a folder; empty when it cannot be listed.
std::vector<std::string> listFolder(const std::string& folder);
// True when a regular file (or anything openable for reading) exists at the path.
// The path is used as given; separators are never rewritten.
bool fileExists(const std::string& path);
// True when the path names a file independently of the working folder
// (a leading '/'): such names are used as given, never put behind a folder.
bool isAbsolutePath(const std::string& path);
// Folder of the running executable, ending with '/': from argv0 when it names a
// folder, otherwise from /proc/self/exe; empty when neither is known.
std::string executableFolder(const char* argv0);

}  // namespace platform
