#pragma once
// Files that a program is told to read or replace must be regular files: a FIFO would block the
// reader until someone writes to it, a device such as /dev/zero never ends, and renaming a new
// file over a device node destroys the node. POSIX only (the server and its commands).

#include <cstddef>
#include <string>

// What strPath names when it is there but is not a regular file, after following symbolic
// links: "a FIFO", "a character device", "a block device", "a folder", "a socket" or "not a
// regular file". Empty for a regular file and for a path where nothing is.
std::string NotRegularFileKind(const std::string& strPath);

// Reads all of strPath, a regular file of at most nMaxBytes (a symbolic link to one is followed).
// Anything else is refused without waiting for a FIFO's writer, and a longer file without
// reading more than nMaxBytes + 1 bytes of it. strError names the path and why.
bool ReadRegularFile(const std::string& strPath, std::size_t nMaxBytes, std::string& strText,
                     std::string& strError);

// As ReadRegularFile, for a file that holds a secret such as a password: also refused when every
// user of the machine may read it, and read without leaving copies of its bytes in memory given
// back to the allocator. strText then holds the secret; the caller wipes it when done.
bool ReadSecretFile(const std::string& strPath, std::size_t nMaxBytes, std::string& strText,
                    std::string& strError);
