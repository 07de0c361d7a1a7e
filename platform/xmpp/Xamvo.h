// Xamvo: the XMPP client component. A C interface of sixteen functions over gloox;
// each listener (named by a handle the caller chooses) owns one connection and one
// thread. That thread runs a Qt event loop that services the connection's socket and
// also runs whatever is posted to it, so a caller may create message objects on it
// from the thread-start callback and post work to them later.
//
// Threads: every function may be called from any thread. Work on the connection is
// always done on the listener's thread (gloox is not thread-safe): a call from another
// thread checks its arguments, hands the work over and returns at once. Every callback
// runs on the listener's thread; texts passed to callbacks are UTF-8 and valid only
// during the call. All texts given to the functions are UTF-8.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Show codes of presence notices.
enum {
  XAMVO_SHOW_NONE = 0,
  XAMVO_SHOW_AVAILABLE = 1,
  XAMVO_SHOW_AWAY = 2,
  XAMVO_SHOW_CHAT = 3,
  XAMVO_SHOW_DND = 4,
  XAMVO_SHOW_UNAVAILABLE = 5,
  XAMVO_SHOW_XA = 6,
};

// TLS policies for Xamvo_SetTlsOptions.
enum {
  XAMVO_TLS_DISABLED = 0,
  XAMVO_TLS_OPTIONAL = 1,  // used whenever the server offers it, plain otherwise
  XAMVO_TLS_REQUIRED = 2,  // no STARTTLS, or a failed handshake, ends the login before
                           // any authentication (the default)
};

// Presence notice: bare JID, resource, show code, status text. Callback A of
// Xamvo_RegFriendListListener receives other users' presence, callback B the presence
// of the user's own resources.
typedef void (*XamvoPresenceCallback)(int handle, const char* jid, const char* resource, int show,
                                      const char* status);
// Answer (type "result" or "error") to an IQ sent with Xamvo_SendIq, with its id.
typedef void (*XamvoIqAnswerCallback)(int handle, const char* xml, int id);
// IQ request under a namespace registered with Xamvo_RegIqRequest. text is the tag name
// of the request's first child element. The callback sets *handled to 1 when it takes
// the request (and then sends its own reply); left at 0, the component refuses the
// request itself. Callback A receives requests of type "set", callback B type "get".
typedef void (*XamvoIqRequestCallback)(int handle, const char* text, const char* xml,
                                       unsigned char* handled);
// The stream is up: authenticated, resource bound, session established.
typedef void (*XamvoConnectedCallback)(int handle, const char* fullJid);
// The connection ended (or a login attempt failed): a gloox ConnectionError value.
typedef void (*XamvoDisconnectedCallback)(int handle, int code);
// Login progress: a gloox StreamEvent value; the third argument is always 0.
typedef void (*XamvoProgressCallback)(int handle, int event, int detail);
// The listener's thread started or is about to end; called on that thread.
typedef void (*XamvoThreadCallback)(int handle);
// Every message stanza: the sender's JID and the stanza as XML.
typedef void (*XamvoMessageCallback)(int handle, const char* from, const char* xml);

// Creates the listener and starts its thread. 1 created, 0 when the handle is in use.
int Xamvo_InitListener(int handle);
int Xamvo_RegFriendListListener(int handle, XamvoPresenceCallback a, XamvoPresenceCallback b);
int Xamvo_RegIqRequestListener(int handle, XamvoIqAnswerCallback answer, XamvoIqRequestCallback a,
                               XamvoIqRequestCallback b);
// Thread-start is called (on the listener's thread) as soon as it is registered.
int Xamvo_RegLoginListener(int handle, XamvoConnectedCallback connected,
                           XamvoDisconnectedCallback disconnected, XamvoProgressCallback progress,
                           XamvoThreadCallback threadStart, XamvoThreadCallback threadEnd);
int Xamvo_RegSessionListener(int handle, XamvoMessageCallback message);
// IQ requests whose first child element has this namespace reach the request callbacks.
int Xamvo_RegIqRequest(int handle, const char* xmlns);
// Logs out, calls thread-end on the listener's thread, stops the thread and waits for
// it. Must not be called from the listener's own callbacks. 1 done, 0 unknown handle.
int Xamvo_ReleaseListener(int handle);

// Starts connecting to server:port and logging in as jid (user@domain/resource).
// Non-zero when started; the outcome arrives as the connected or the disconnected
// callback. 0 when a connection is already up or being made, or an argument is bad.
int Xamvo_Login(int handle, const char* jid, const char* server, const char* password, int port);
// Closes the connection (or the attempt in progress); the disconnected callback follows
// with code 17. 0 when there was nothing to close.
int Xamvo_Logout(int handle);
// Sends a presence stanza unchanged. 0 when not connected or not one presence element.
int Xamvo_SendPresence(int handle, const char* xml);
// Sends a message through the message session with the peer `to`, opened on first use:
// thread id (empty: the session's own, or a new one), type ("chat" when empty), subject
// and body.
int Xamvo_SendMessageSession(int handle, const char* to, const char* thread, const char* type,
                             const char* subject, const char* body);
// Forgets the message session with the peer.
int Xamvo_CloseMessageSession(int handle, const char* to);
// Forgets every message session; returns 1.
int Xamvo_CloseAllMessageSession(int handle);
// Sends one iq element with `id` as its stanza id. Its answer comes back through the
// answer callback with the same id, when it comes from the entity the request was
// addressed to. 1 sent (or handed to the listener's thread), 0 otherwise.
int Xamvo_SendIq(int handle, const char* xml, int id);
// Sends the text unchanged when it is a sequence of complete elements; 0 otherwise.
int Xamvo_SendXml(int handle, const char* xml);
// The gloox StreamError value of the last disconnection (StreamErrorUndefined, 24, when
// it ended without a stream error or before any disconnection).
int Xamvo_GetStreamError(int handle);

// Process-wide keep-alive of the connections (made from now on): with the stream up,
// when nothing came from the server for `intervalMs` a ping (XEP-0199) goes to it, and
// when nothing came for another interval after it the link is taken for dead: the
// connection is closed and the disconnected callback follows with ConnIoError, as for
// a lost connection. 0 turns it off. The default is 30000. Returns 1.
int Xamvo_SetKeepAlive(int intervalMs);

// Process-wide TLS settings for the logins that follow. policy: XAMVO_TLS_*. caFile: a
// PEM file of certificates trusted beside the system's (for example a development
// server's own certificate); empty or null for none. sha256Pin: hex SHA-256 of the
// server certificate (DER) to accept whatever signed it; empty or null for none.
// Without a call the policy is required, and the CA file comes from the environment
// variable ZALVO_XMPP_CA_FILE when that is set. Returns 1.
int Xamvo_SetTlsOptions(int policy, const char* caFile, const char* sha256Pin);
// The TLS policy of this listener's logins from now on (XAMVO_TLS_*), in place of the
// process-wide one; -1 goes back to the process-wide one. 1 done, 0 unknown handle or
// policy.
int Xamvo_SetLoginTlsPolicy(int handle, int policy);
// 1 while the listener's stream is up and encrypted, 0 otherwise (also from inside the
// connected callback).
int Xamvo_IsEncrypted(int handle);

#ifdef __cplusplus
}
#endif
