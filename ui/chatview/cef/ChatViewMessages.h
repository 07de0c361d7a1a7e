#pragma once
// The chat view's private window messages: what the browsers' clients and the page
// bridge send or post to the chat window that owns a browser, and their payloads.
// A posted message's heap payload belongs to the receiver, which frees it with the
// Free* function named beside it (also when it drops the message).

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

constexpr UINT WM_JS_EDITOR_RIGHT_CLICK = 0x2B11;  // kind; lParam path string (kind 2)
constexpr UINT WM_JS_RIGHT_CLICK = 0x2B12;         // kind; lParam path string (kind 2)
constexpr UINT WM_JS_RESEND_MSG = 0x2B13;          // lParam string
constexpr UINT WM_JS_IMAGE_DBLCLICK = 0x2B15;      // sent; wParam ImageClickArgs*
constexpr UINT WM_JS_PLAY_VOICE = 0x2B16;          // wParam 4 strings
constexpr UINT WM_JS_FILE_BUTTON = 0x2B17;         // wParam 3 strings
constexpr UINT WM_JS_GET_MORE_IM = 0x2B18;         // lParam string
constexpr UINT WM_JS_HEAD_IMG_CLICK = 0x2B19;      // wParam StringQuad*
constexpr UINT WM_JS_FILE_MANAGE_CLICK = 0x2B1A;   // wParam 3 strings
constexpr UINT WM_JS_MAIN_HEAD_MENU = 0x2B1B;      // wParam StringQuad*
constexpr UINT WM_JS_MAIN_MESSAGE_MENU = 0x2B1C;   // wParam 2 strings
constexpr UINT WM_JS_PAGE_LOADED = 0x2B1D;         // lParam string
constexpr UINT WM_JS_EDITOR_LOADED = 0x2B1E;
constexpr UINT WM_JS_IMG_MANAGE_MENU = 0x2B1F;     // wParam 2 strings
constexpr UINT WM_JS_CLOSE_SEARCH_RESULT = 0x2B20;
constexpr UINT WM_JS_LIST_TOP = 0x2B21;            // lParam string (the page's mode)
constexpr UINT WM_JS_IMAGE_RETRY = 0x2B22;         // lParam string (the message id)
constexpr UINT WM_EDITOR_DROP_DATA = 0x2B26;       // sent; wParam WebDropData*, lParam format
constexpr UINT WM_APP_CEF_CLOSE_BROWSER = 0x8138;  // sent; wParam browser id
constexpr UINT WM_APP_CEF_NEW_BROWSER = 0x813B;    // sent; wParam id, lParam WebBrowser*
constexpr UINT WM_APP_CEF_NEW_EDITOR = 0x8147;     // sent; wParam id, lParam WebBrowser*
constexpr UINT WM_APP_CEF_EDITOR_PASTE = 0x8164;   // posted
constexpr UINT WM_APP_CEF_CLOSE_EDITOR = 0x8165;   // sent; wParam browser id
// WM_DROPFILES (0x233, WebDrop.h): wParam HDROP, lParam 1 (the sender keeps the data).
// WM_KEYDOWN (0x100): wParam 13 or 27, lParam 0, posted by the keyboard filters.

// The arguments of 0x2B15; on the sender's stack for the duration of the send.
struct ImageClickArgs {
  CString s[6];
};

// Four strings on the heap (0x2B19, 0x2B1B).
struct StringQuad {
  CString s[4];
};

// 1 to 4 strings as one heap block (wParam of 0x2B16, 0x2B17, 0x2B1A, 0x2B1C, 0x2B1F).
CString* NewStrings(int count);
void FreeStrings(WPARAM block);
// One heap string (lParam of 0x2B11, 0x2B12, 0x2B13, 0x2B18, 0x2B1D, 0x2B21, 0x2B22).
void FreeString(LPARAM text);
void FreeQuad(WPARAM quad);
// Frees the payload of any of the messages above, for a receiver that drops it.
void FreeChatViewPayload(UINT msg, WPARAM wParam, LPARAM lParam);
