#pragma once
// The chat window side of the chat view benchmark (ChatWindowBench.cpp).
#include <QtGlobal>

// Prints key=value lines: first paint of a chat window with 50 stored messages (engine
// start included, and with the engine running), and the summed resident memory of all
// processes with one and with ten chat windows open.
int RunChatWindows(double (*treeRssMb)(qint64 root, int* processes));
