#pragma once
// The program's own loaded libraries (parts with heavy dependencies that start only when
// first used): found beside the program's libraries (the install root's lib/, build/lib
// for the program in build/bin), then in the build tree for test programs elsewhere in
// it. Never unloaded.

// The entry point's address in the library, loaded once; null (with the reason on
// standard error) when it cannot be loaded or has no such entry.
void* LoadProgramLibraryEntry(const char* fileName, const char* entry);
