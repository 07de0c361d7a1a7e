#pragma once
// A text that the records held by the hundred thousand mostly share (a directory
// member's Version is "1" for every member from the digest): one pointer in the
// record instead of a whole string. Reads as a const CString; copies share one
// block, "1" and the empty text need none. Thread: as CString (the count is atomic,
// so copies may live on other threads).

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/CString.h"

class SharedText {
 public:
  SharedText() = default;
  SharedText(const CString& text) : rep_(Make(CString(text))) {}  // NOLINT: stands in for a CString
  SharedText(CString&& text) : rep_(Make(std::move(text))) {}      // NOLINT
  SharedText(const char16_t* text) : rep_(Make(CString(text))) {}  // NOLINT
  SharedText(const SharedText& other) : rep_(other.rep_) { Retain(rep_); }
  SharedText(SharedText&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  SharedText& operator=(const SharedText& other) {
    Retain(other.rep_);
    Release(std::exchange(rep_, other.rep_));
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    if (this != &other) Release(std::exchange(rep_, std::exchange(other.rep_, nullptr)));
    return *this;
  }
  // The new block is made before the old one goes: the text may be this one's own.
  SharedText& operator=(const CString& text) {
    Release(std::exchange(rep_, Make(CString(text))));
    return *this;
  }
  SharedText& operator=(CString&& text) {
    Release(std::exchange(rep_, Make(std::move(text))));
    return *this;
  }
  SharedText& operator=(const char16_t* text) { return *this = CString(text); }
  ~SharedText() { Release(rep_); }

  const CString& Text() const { return rep_ ? rep_->text : EmptyText(); }
  operator const CString&() const { return Text(); }  // NOLINT: stands in for a CString

  bool IsEmpty() const { return Text().IsEmpty(); }
  int GetLength() const { return Text().GetLength(); }
  const char16_t* GetString() const { return Text().GetString(); }
  std::u16string_view view() const { return Text().view(); }
  const std::u16string& str() const { return Text().str(); }
  void Empty() { Release(std::exchange(rep_, nullptr)); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.rep_ == b.rep_ || a.Text() == b.Text();
  }
  friend bool operator==(const SharedText& a, const CString& b) { return a.Text() == b; }
  friend bool operator==(const SharedText& a, const char16_t* b) { return a.Text() == b; }

 private:
  struct Rep {
    std::atomic<int> refs;
    CString text;
    bool fixed;  // a shared constant: never counted, never freed
  };

  static const CString& EmptyText() {
    static const CString empty;
    return empty;
  }
  static Rep* Make(CString&& text) {
    if (text.IsEmpty()) return nullptr;
    static Rep one{{1}, CString(u"1"), true};
    if (text.view() == u"1") return &one;
    return new Rep{{1}, std::move(text), false};
  }
  static void Retain(Rep* rep) {
    if (rep && !rep->fixed) rep->refs.fetch_add(1, std::memory_order_relaxed);
  }
  static void Release(Rep* rep) {
    if (rep && !rep->fixed && rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep;
  }

  Rep* rep_ = nullptr;
};
