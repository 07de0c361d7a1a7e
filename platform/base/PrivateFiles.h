#pragma once
// What the program writes is the user's alone: folders 0700, files 0600. The process
// creates everything under the umask 077 set at start; files and folders made before
// (by older versions) are tightened at start; programs started for the user get the
// user's own umask back.

#include <sys/types.h>

#include <string>

// Sets the umask 077 for the rest of the run and keeps the one the program was started
// with. Call first thing in main, before any thread exists.
void UsePrivateFileModes();

// For a child process between fork and exec: puts the user's umask back.
// Async-signal-safe.
void RestoreUserUmask();

// Creates the folder and its missing parents (like mkdir -p), and gives the folder
// itself the mode 0700. False when it is not a folder afterwards.
bool MakePrivateFolder(const std::string& folder);

// Takes the group's and others' permission bits off the folder and everything below it
// (folders then have 0700, files at most 0700, 0600 for plain data). Links are not
// followed; a missing folder is nothing to do; entries that cannot be changed are left.
void MakeTreePrivate(const std::string& folder);
