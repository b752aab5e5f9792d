// What a program under test could change about the files under a directory,
// for proving that it changed nothing.
#pragma once

#include <map>
#include <string>

// By path: kind and mode, size, modification time (but of a FIFO), and the
// content of a regular file or the target of a symlink.  Nothing is opened
// but regular files, so FIFOs and sockets are left alone.
std::map<std::string, std::string> snapshot(const std::string& dir);
