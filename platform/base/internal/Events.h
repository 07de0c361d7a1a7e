#pragma once
// Event types of the message-window layer, and posting them.
//
// Qt hands a posted event to the receiving thread under its own queue lock, which
// ThreadSanitizer cannot see (Qt is not instrumented). Each receiving thread's context
// therefore also carries an atomic that every poster bumps (release) before posting
// and the thread reads (acquire) before touching an event: the same ordering Qt's lock
// gives, made visible.

#include <QEvent>

class QObject;

namespace msgwin {

class ThreadContext;

// Posts `event` to `receiver`, which lives in `thread` and must be alive; takes
// ownership of the event.
void PostToThread(ThreadContext& thread, QObject* receiver, QEvent* event);

QEvent::Type MessageEventType();
QEvent::Type WakeEventType();
QEvent::Type QuitEventType();
QEvent::Type DeleteEventType();

}  // namespace msgwin
