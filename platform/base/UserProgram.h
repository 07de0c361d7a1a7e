#pragma once
// Starting a program for the user (a file's viewer, the browser, the mail program, the
// updater): detached, in its own session, with the umask the user started this
// program with instead of the program's private one (what the user's programs write
// is not ours to hide). Any thread.

#include <QString>
#include <QStringList>

// Runs `program` (a path, or a name looked up in PATH) with the arguments, in `folder`
// when one is given, standard input from /dev/null and, when `quiet`, standard output
// and error to /dev/null too. False when it could not be started.
bool StartUserProgram(const QString& program, const QStringList& arguments,
                      const QString& folder = QString(), bool quiet = false);
