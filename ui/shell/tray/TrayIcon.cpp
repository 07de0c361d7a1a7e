/*
 * Keeps one tray icon in step with two inputs, the connection state and the list of senders
 * waiting, of which the senders take precedence. Changes to either only alter fields; the picture
 * is derived from them by CurrentIconKind() and put on screen by Update(). A single repeating
 * timer drives both kinds of alternation by flipping a phase and redrawing, so it may stop only
 * when no sender waits and the state is not connecting. Clicks go the other way, translated into
 * mouse messages posted to the owner window. Setting the state neither redraws nor starts the
 * timer; callers follow it with Update() or StartFlashing().
 */
#include "ui/shell/tray/TrayIcon.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTextDocument>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/base/MessageWindow.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/settings/StringResource.h"
#include "ui/shell/tray/DesktopNotifier.h"

namespace {

TrayIcon* g_tray = nullptr;
uint32_t g_blinkMs = 0;
// Negative means no override, so Available() asks the desktop; 0 and 1 are returned as the answer.
int g_availableForTests = -1;

QString TrayQ(const CString& s) { return QString::fromUtf16(s.GetString(), s.GetLength()); }

// The program's picture from the skin, else a plain blue square.
QPixmap AppPicture() {
  QPixmap picture(QStringLiteral(":/skn/images/app_icon.png"));
  if (picture.isNull()) {
    picture = QPixmap(32, 32);
    picture.fill(QColor(0x2d, 0x7d, 0xd2));
  }
  return picture;
}

QIcon Greyed(const QPixmap& picture) {
  // ARGB32 makes each pixel one QRgb, which the cast of the scan line below relies on. Alpha is
  // carried over, so transparent edges stay transparent.
  QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int grey = qGray(line[x]);
      line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
    }
  }
  return QIcon(QPixmap::fromImage(image));
}

// A sender's picture: the head picture of a member or visitor, the room picture.
QIcon SenderPicture(const CString& sessionId) {
  QPixmap picture;
  // Kind 1 loads the room picture; kind 3 is first turned into the visitor's id for the avatar
  // lookup, and other kinds use the session id itself. Whatever fails on the way leaves the
  // picture null and falls through to the defaults.
  const int kind = GetSessionKind(sessionId);
  if (kind == 1) {
    picture.load(TrayQ(GetInstallRoot() + u"/accounts/head_group.png"));
  } else if (auto* org = GetModule<ICtrl_Org>()) {
    CString type;
    const unsigned char* bytes = nullptr;
    int length = 0;
    const CString jid = kind == 3 ? GetVisitorId(sessionId) : sessionId;
    if (org->GetAvatar(jid, type, bytes, length) && bytes && length > 0) {
      picture.loadFromData(bytes, static_cast<uint>(length));
    }
  }
  if (picture.isNull()) picture.load(TrayQ(GetInstallRoot() + u"/accounts/head_default_unknown.png"));
  if (picture.isNull()) picture = AppPicture();
  return QIcon(picture);
}

}  // namespace

TrayIcon* TrayIcon::Instance() {
  if (!g_tray) g_tray = new TrayIcon;
  return g_tray;
}
TrayIcon* TrayIcon::Existing() { return g_tray; }
void TrayIcon::DestroyInstance() {
  delete g_tray;
  g_tray = nullptr;
}

void TrayIcon::SetBlinkIntervalForTests(uint32_t ms) { g_blinkMs = ms; }

bool TrayIcon::Available() {
  if (g_availableForTests >= 0) return g_availableForTests != 0;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::SetAvailableForTests(int available) { g_availableForTests = available; }

TrayIcon::TrayIcon() {
  const QPixmap picture = AppPicture();
  online_ = QIcon(picture);
  offline_ = Greyed(picture);
}

TrayIcon::~TrayIcon() {
  // The timer holds a delegate to this object, so it has to be stopped before the members go away.
  StopFlashing();
  Remove();
}

void TrayIcon::Add(HWND owner) {
  owner_ = owner;
  // QSystemTrayIcon needs a QApplication. Without one the owner is still recorded but no icon
  // exists, and Update() returns 0.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  // Created and connected once; a repeated Add() only refreshes the tooltip and picture, so a
  // click is not posted twice.
  if (!icon_) {
    icon_ = std::make_unique<QSystemTrayIcon>();
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       LPARAM mouse = 0;
                       switch (reason) {
                         case QSystemTrayIcon::Trigger: mouse = kLeftUp; break;
                         case QSystemTrayIcon::DoubleClick: mouse = kLeftDoubleClick; break;
                         case QSystemTrayIcon::Context: mouse = kRightUp; break;
                         default: return;
                       }
                       if (owner_) (void)PostMessage(owner_, kCallbackMessage, 10, mouse);
                     });
  }
  const CString caption = StringTable::DovraDlg::Caption;
  icon_->setToolTip(TrayQ(caption.IsEmpty() ? CString(u"Zalvo") : caption.Left(128)));
  icon_->setIcon(CurrentIcon());
  icon_->show();
}

void TrayIcon::Remove() {
  if (icon_) icon_->hide();
  icon_.reset();
}

bool TrayIcon::IsShown() const { return icon_ && icon_->isVisible(); }

int TrayIcon::CurrentIconKind() const {
  // With senders waiting, phase 0 gives 2 and phase 1 gives -1, whatever the state. With none,
  // connecting alternates between 0 and 1 by statePhase_.
  if (!senders_.empty()) return flashPhase_ ? -1 : 2;
  if (state_ == kOnline || (state_ == kConnecting && statePhase_)) return 1;
  return 0;
}

QIcon TrayIcon::CurrentIcon() const {
  switch (CurrentIconKind()) {
    case 2: return flashImage_;
    case 1: return online_;
    case 0: return offline_;
    default: return QIcon();
  }
}

int TrayIcon::Update() {
  if (!icon_) return 0;
  const QIcon current = CurrentIcon();
  // An empty phase of the flashing keeps the place with a transparent picture.
  if (current.isNull()) {
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    icon_->setIcon(QIcon(blank));
  } else {
    icon_->setIcon(current);
  }
  return 1;
}

void TrayIcon::StartFlashing() {
  // A non-zero id means the timer already runs, so repeated calls are harmless and a new interval
  // waits for the next start.
  if (timerId_) return;
  ITimer* timer = GetModule<ITimer>();
  if (!timer) return;
  uint32_t period = g_blinkMs;
  if (!period) {
    const int blink = QGuiApplication::styleHints()->cursorFlashTime();
    // The cursor's flash time covers on and off together, so half is one phase: 1000 ms gives a
    // tick every 500 ms. Zero or less means a cursor that does not blink, and 530 ms is used.
    period = blink > 0 ? static_cast<uint32_t>(blink / 2) : 530;
  }
  timerId_ = timer->SetTimer(period, MakeDelegate(this, &TrayIcon::OnTick), ITimer::kRepeatForever,
                             nullptr);
}

void TrayIcon::StopFlashing() {
  if (!timerId_) return;
  if (ITimer* timer = GetModule<ITimer>()) timer->KillTimer(timerId_);
  timerId_ = 0;
}

void TrayIcon::OnTick(AsyContext*, const TimerInfo*) {
  // Only the phase in use advances. From phase 0, the first tick with a sender blanks the icon and
  // the second shows the picture.
  if (!senders_.empty()) {
    flashPhase_ ^= 1;
  } else {
    statePhase_ ^= 1;
  }
  Update();
}

int TrayIcon::SetSenders(const std::vector<CString>& sessions) {
  // Senders() hands out a reference to this very list, so the caller may pass it back in.
  if (&sessions != &senders_) senders_ = sessions;
  UpdateFlashImage();
  if (!senders_.empty()) {
    StartFlashing();
  } else if (state_ != kConnecting) {
    StopFlashing();
    Update();
  }
  return 1;
}

int TrayIcon::ClearSenders() {
  senders_.clear();
  flashPhase_ = 0;
  // While connecting, the timer must go on for the state's alternation, and its next tick redraws
  // the icon.
  if (state_ != kConnecting) {
    StopFlashing();
    Update();
  }
  return 1;
}

int TrayIcon::AddSender(const CString& sessionId) {
  for (const CString& s : senders_) {
    if (s == sessionId) return 0;
  }
  senders_.push_back(sessionId);
  UpdateFlashImage();
  StartFlashing();
  return 1;
}

int TrayIcon::RemoveSender(const CString& sessionId) {
  bool removed = false;
  for (auto it = senders_.begin(); it != senders_.end(); ++it) {
    if (*it == sessionId) {
      senders_.erase(it);
      removed = true;
      break;
    }
  }
  UpdateFlashImage();
  if (senders_.empty() && state_ != kConnecting) {
    flashPhase_ = 0;
    StopFlashing();
    Update();
  }
  return removed ? 1 : 0;
}

int TrayIcon::UpdateFlashImage() {
  if (senders_.empty()) return 0;
  // The newest sender is the last in the list. Its picture is loaded only when that session
  // changes, which spares a lookup on repeated calls.
  if (senders_.back() != flashSession_) {
    flashSession_ = senders_.back();
    flashImage_ = SenderPicture(flashSession_);
  }
  return 1;
}

bool TrayIcon::GetIconRect(int& left, int& top, int& right, int& bottom) const {
  left = top = right = bottom = 0;
  if (!icon_) return false;
  const QRect r = icon_->geometry();
  if (r.isEmpty()) return false;
  left = r.left();
  top = r.top();
  // QRect::right() is left + width - 1, so adding 1 gives an exclusive edge: left 10 and width 16
  // yield 26.
  right = r.right() + 1;
  bottom = r.bottom() + 1;
  return true;
}

CString TrayIcon::NotificationText(const CString& text) {
  const QString t = TrayQ(text);
  // Only text that Qt could take for markup is converted: "<b>hi</b>" becomes
  // "<p>&lt;b&gt;hi&lt;/b&gt;</p>", while "hello" passes unchanged.
  const QString shown = Qt::mightBeRichText(t) ? Qt::convertFromPlainText(t, Qt::WhiteSpaceNormal) : t;
  return CString(std::u16string(reinterpret_cast<const char16_t*>(shown.utf16()), shown.size()));
}

void TrayIcon::Notify(const CString& title, const CString& text, std::function<void(bool)> done) {
  ShowDesktopNotification(title, text, std::move(done));
}
