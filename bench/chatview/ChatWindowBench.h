#pragma once
// The chat window side of the chat view benchmark (ChatWindowBench.cpp).
#include <QString>
#include <QtGlobal>

// Signs alice in with the real IM controller, protocol layer and message store over a
// scripted XMPP client (FakeRuvClient), HOME and the user folder under homePath, and
// the skin open.
bool StartBenchUser(const QString& homePath);

// Prints key=value lines: first paint of a chat window with 50 stored messages (engine
// start included, and with the engine running), and the summed resident memory of all
// processes with one and with ten chat windows open.
int RunChatWindows(double (*treeRssMb)(qint64 root, int* processes));
