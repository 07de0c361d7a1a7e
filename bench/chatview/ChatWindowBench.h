#pragma once
// The chat window side of the chat view benchmark (ChatWindowBench.cpp).
#include <QString>
#include <QtGlobal>

#include <functional>

// The web engine's settings of a benchmark run (offscreen unless a platform is set,
// no sandbox, shared GL contexts); before the application object is made.
void SetBenchWebEnvironment();

// Runs the thread's events until done holds (false after the time-out), sleeping in
// between as the program's event loop does: a spinning wait would take a core from the
// page's process.
bool BenchPump(const std::function<bool()>& done, int timeoutMs);

// Signs alice in with the real IM controller, protocol layer and message store over a
// scripted XMPP client (FakeRuvClient), HOME and the user folder under homePath, and
// the skin open.
bool StartBenchUser(const QString& homePath);

// Prints key=value lines: first paint of a chat window with 50 stored messages (engine
// start included, and with the engine running), and the summed resident memory of all
// processes with one and with ten chat windows open.
int RunChatWindows(double (*treeRssMb)(qint64 root, int* processes));
