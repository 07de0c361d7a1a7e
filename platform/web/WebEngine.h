#pragma once
// The web engine's process-wide set-up. Nothing here starts the engine: it starts with
// the first browser (CreateChildBrowser), so a program that opens no chat never pays
// for it. UI thread.

#include <functional>

#include "platform/base/CString.h"

// Settings taken when the engine starts: the cache folder (relative to the current
// folder) and the uncaught-exception reporting. Always returns 1.
int InitWebEngine(const CString& cacheFolder = u"cache");

// True once the first browser started the engine.
bool IsWebEngineStarted();

// The Chromium switches the engine starts with, added to what the environment's
// QTWEBENGINE_CHROMIUM_FLAGS already holds: one renderer process per site
// ("--process-per-site": all our chat pages are one site, file://, so they share one
// renderer), the sandbox off ("--no-sandbox") where Chromium refuses to start it (run
// as root), and without the sandbox no zygote processes ("--no-zygote").
CString WebEngineSwitches();

// True where the program has to turn the engine's sandbox off itself: run as root
// without QTWEBENGINE_DISABLE_SANDBOX or "--no-sandbox", Chromium would abort.
bool WebEngineSandboxRefused();

// Called once, after the engine started with its sandbox turned off by the program
// (WebEngineSandboxRefused), so that the user can be told why. UI thread.
void SetWebEngineSandboxOffHandler(std::function<void()> handler);

// True for an http or https address with a host: the only links that leave the program.
bool IsExternalLinkAllowed(const CString& url);

// Opens an address outside the program: only http and https, through xdg-open with an
// argument vector. False for any other scheme or when xdg-open cannot start.
bool OpenExternalLink(const CString& url);
