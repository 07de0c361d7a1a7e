/*
 * Allocates and frees the heap payloads that chat view messages carry in wParam or lParam. Each
 * Free function must get what was allocated in its own form: an array, a single string or a quad.
 */
#include "ui/chatview/cef/ChatViewMessages.h"

#include "platform/web/WebDrop.h"

CString* NewStrings(int count) { return new CString[count]; }

void FreeStrings(WPARAM block) { delete[] reinterpret_cast<CString*>(block); }
void FreeString(LPARAM text) { delete reinterpret_cast<CString*>(text); }
void FreeQuad(WPARAM quad) { delete reinterpret_cast<StringQuad*>(quad); }

// Must agree with how the bridge packs each message; a new message with a payload needs a case
// here, or dropping it leaks.
void FreeChatViewPayload(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_JS_EDITOR_RIGHT_CLICK:
    case WM_JS_RIGHT_CLICK:
      // The other kinds carry no path.
      if (wParam == 2) FreeString(lParam);
      break;
    case WM_JS_RESEND_MSG:
    case WM_JS_GET_MORE_IM:
    case WM_JS_PAGE_LOADED:
    case WM_JS_LIST_TOP:
    case WM_JS_IMAGE_RETRY: FreeString(lParam); break;
    case WM_JS_PLAY_VOICE:
    case WM_JS_FILE_BUTTON:
    case WM_JS_FILE_MANAGE_CLICK:
    case WM_JS_MAIN_MESSAGE_MENU:
    case WM_JS_IMG_MANAGE_MENU: FreeStrings(wParam); break;
    case WM_JS_HEAD_IMG_CLICK:
    case WM_JS_MAIN_HEAD_MENU: FreeQuad(wParam); break;
    default: break;
  }
}
