#pragma once
// The program's modules, registered in their fixed order (the order of Init and
// Uninit). Called once on the UI thread before CMyApp::Start.

void RegisterAllModules();
