/*
 * Translates a page's calls, an event name followed by string arguments, into messages for the
 * chat window. A branch that uses arguments first checks their count, then packs them, not always
 * in the page's order. Most results are posted with a heap payload; image double-clicks are sent
 * with stack data. The answer is true for an event that was taken, false for an unknown name or
 * too few arguments. Viewer and editor accept different sets of names.
 */
#include "ui/chatview/cef/JsBridge.h"

#include "core/util/UrlHelpers.h"
#include "platform/base/MessageWindow.h"
#include "platform/web/WebEngine.h"
#include "ui/chatview/cef/ChatViewMessages.h"

namespace {

// Arguments after the event name, numbered from 1.
struct Args {
  // A reference to the caller's list, so this must not outlive the Execute call.
  const std::vector<CString>& v;
  // Would wrap around for an empty list, so Execute returns before building one from it.
  size_t Count() const { return v.size() - 1; }
  // Index 0 is the event name and there is no bounds check: call need(n) before reading a[n]. With
  // a name and two strings, Count() is 2 and a[2] is the last.
  const CString& operator[](size_t i) const { return v[i]; }
};

// Takes over the payload. If the post fails no receiver will free it, so it is freed here; after a
// success the caller must not touch it.
void Post(HWND target, UINT msg, WPARAM w, LPARAM l) {
  if (!PostMessage(target, msg, w, l, FreeChatViewPayload)) FreeChatViewPayload(msg, w, l);
}

// Copies the values into one array block, which must be freed with FreeStrings.
WPARAM Strings(std::initializer_list<CString> values) {
  CString* block = NewStrings(static_cast<int>(values.size()));
  int i = 0;
  for (const CString& v : values) block[i++] = v;
  return reinterpret_cast<WPARAM>(block);
}

LPARAM Str(const CString& value) { return reinterpret_cast<LPARAM>(new CString(value)); }

WPARAM Quad(const CString& a, const CString& b, const CString& c, const CString& d) {
  auto* q = new StringQuad;
  q->s[0] = a;
  q->s[1] = b;
  q->s[2] = c;
  q->s[3] = d;
  return reinterpret_cast<WPARAM>(q);
}

// Kind 2 is the one that comes with a path. For the editor "hideMenu" would fall to 1 here, so its
// Execute handles that word before calling this.
WPARAM RightClickKind(const CString& what, bool viewer) {
  if (what == u"none") return 0;
  if (what == u"img") return 2;
  if (viewer && what == u"hideMenu") return 3;
  return 1;
}

}  // namespace

bool HtmlEventHandler::Execute(HWND target, const std::vector<CString>& v) {
  if (v.empty()) return true;
  const Args a{v};
  const CString& name = v[0];
  auto need = [&](size_t n) { return a.Count() >= n; };
  if (name == u"OnImageDbClick") {
    if (!need(5)) return false;
    // On the stack, so it has to be sent, not posted. The page's first two arguments change
    // places, the first turned from a file URL into a path; s[2] stays empty.
    ImageClickArgs args;
    args.s[0] = a[2];
    args.s[1] = FileUrlToPath(a[1]);
    args.s[3] = a[3];
    args.s[4] = a[4];
    args.s[5] = a[5];
    SendMessage(target, WM_JS_IMAGE_DBLCLICK, reinterpret_cast<WPARAM>(&args), 0);
    return true;
  }
  if (name == u"ScrollTop") return true;
  if (name == u"OnLinkClick") {
    if (!need(1)) return false;
    // Only http and https leave the program; a "www." link is taken as http.
    CString url = a[1];
    if (url.view().starts_with(u"www.")) url = CString(u"http://") + url;
    (void)OpenExternalLink(url);
    // The event counts as taken whether or not the link was opened.
    return true;
  }
  if (name == u"OnFileBtnClick") {
    if (!need(3)) return false;
    // Reversed: the page's arguments 1, 2, 3 become strings 3, 2, 1 of the block.
    Post(target, WM_JS_FILE_BUTTON, Strings({a[3], a[2], a[1]}), 0);
    return true;
  }
  if (name == u"OnGetMoreIm") {
    if (!need(1)) return false;
    Post(target, WM_JS_GET_MORE_IM, 0, Str(a[1]));
    return true;
  }
  if (name == u"OnPlayVoiceBtnClick") {
    if (!need(4)) return false;
    // Arguments 1, 2, 3, 4 arrive as 2, 1, the path made from 3, then 4.
    Post(target, WM_JS_PLAY_VOICE, Strings({a[2], a[1], FileUrlToPath(a[3]), a[4]}), 0);
    return true;
  }
  if (name == u"OnRightBtnClick") {
    if (!need(1)) return false;
    const WPARAM kind = RightClickKind(a[1], true);
    // An image click needs its path as well, so this check must come before a[2] is read.
    if (kind == 2 && !need(2)) return false;
    Post(target, WM_JS_RIGHT_CLICK, kind, kind == 2 ? Str(FileUrlToPath(a[2])) : 0);
    return true;
  }
  if (name == u"OnHeadImgClick") {
    if (!need(3)) return false;
    // The fourth string is left empty, so that the payload has the same type as the head menu's.
    Post(target, WM_JS_HEAD_IMG_CLICK, Quad(a[1], a[2], a[3], CString()), 0);
    return true;
  }
  if (name == u"OnFileManageClick") {
    if (!need(3)) return false;
    Post(target, WM_JS_FILE_MANAGE_CLICK, Strings({a[3], a[2], a[1]}), 0);
    return true;
  }
  if (name == u"OnResendMsgClick") {
    if (!need(1)) return false;
    Post(target, WM_JS_RESEND_MSG, 0, Str(a[1]));
    return true;
  }
  if (name == u"OnMainHeadMenuClick") {
    if (!need(4)) return false;
    Post(target, WM_JS_MAIN_HEAD_MENU, Quad(a[1], a[2], a[3], a[4]), 0);
    return true;
  }
  if (name == u"OnMainMessageMenuClick") {
    if (!need(2)) return false;
    Post(target, WM_JS_MAIN_MESSAGE_MENU, Strings({a[1], FileUrlToPath(a[2])}), 0);
    return true;
  }
  if (name == u"OnPageLoaded") {
    if (!need(1)) return false;
    Post(target, WM_JS_PAGE_LOADED, 0, Str(a[1]));
    return true;
  }
  if (name == u"OnImgManageMenuClick") {
    if (!need(2)) return false;
    Post(target, WM_JS_IMG_MANAGE_MENU, Strings({a[1], a[2]}), 0);
    return true;
  }
  if (name == u"OnListTop") {
    if (!need(1)) return false;
    Post(target, WM_JS_LIST_TOP, 0, Str(a[1]));
    return true;
  }
  if (name == u"OnImageRetryClick") {
    if (!need(1)) return false;
    Post(target, WM_JS_IMAGE_RETRY, 0, Str(a[1]));
    return true;
  }
  if (name == u"OnCloseSearchResult") {
    Post(target, WM_JS_CLOSE_SEARCH_RESULT, 0, 0);
    return true;
  }
  return false;
}

bool EditorEventHandler::Execute(HWND target, const std::vector<CString>& v) {
  if (v.empty()) return true;
  const Args a{v};
  const CString& name = v[0];
  auto need = [&](size_t n) { return a.Count() >= n; };
  if (name == u"OnImageDbClick") {
    if (!need(3)) return false;
    ImageClickArgs args;
    args.s[0] = a[2];
    args.s[1] = FileUrlToPath(a[1]);
    args.s[3] = a[3];
    SendMessage(target, WM_JS_IMAGE_DBLCLICK, reinterpret_cast<WPARAM>(&args), 0);
    return true;
  }
  if (name == u"OnRightBtnClick") {
    if (!need(1)) return false;
    // Goes out as the viewer's right-click message with the viewer's kind 3, not as the editor's
    // own.
    if (a[1] == u"hideMenu") {
      Post(target, WM_JS_RIGHT_CLICK, 3, 0);
      return true;
    }
    const WPARAM kind = RightClickKind(a[1], false);
    if (kind == 2 && !need(2)) return false;
    Post(target, WM_JS_EDITOR_RIGHT_CLICK, kind, kind == 2 ? Str(FileUrlToPath(a[2])) : 0);
    return true;
  }
  if (name == u"OnEditorLoaded") {
    Post(target, WM_JS_EDITOR_LOADED, 0, 0);
    return true;
  }
  return false;
}
