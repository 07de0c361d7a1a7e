#pragma once
// The headless program's exit statuses, so that scripts tell a failed run from a
// finished one. Every way a run fails maps to its status here:
//   0          it did what it was asked (or was stopped by SIGINT, SIGTERM or SIGHUP)
//   1          options wrong or missing (--user without windows)
//   2          --create-room: the room was not made (refused, or no answer in time)
//   3          another instance runs with this home's data folder, or (at the login)
//              with the account's folder
//   4          --register or --reset-password failed (number taken or unknown, code not
//              sent or wrong, the server refused); its "register failed" or "reset
//              failed" line says why
//   10 + code  the login failed with the login result `code` (1 to 99); 10 for any other

#include "platform/base/CString.h"

constexpr int kExitOptionsWrong = 1;
constexpr int kExitRoomNotMade = 2;
constexpr int kExitOtherInstance = 3;
constexpr int kExitAccountFailed = 4;

int LoginFailedExitStatus(int loginCode);

// What a login result code means, for the "login failed" line.
CString LoginFailureText(int loginCode);
