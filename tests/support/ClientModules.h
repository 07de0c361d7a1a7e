#pragma once
// The program's modules for tests and benchmarks that log in for real: the ones a
// login needs, plus optional feature modules, registered in the program's order.
// Starts CMyApp first (the data root follows $HOME). UI thread, before InitAllModules.

struct ClientModules {
  bool org = false;           // organisation controller, protocol and store
  bool fileDownload = false;  // the file-transfer modules (controller, records, jobs, engine)
  bool im = false;            // IM controller, protocol, store and recent conversations
  bool contacts = false;      // chat rooms, presence subscription and public accounts
  bool cmnconv = false;       // common conversations (top contacts)
};

void RegisterClientModules(const ClientModules& which = {});
