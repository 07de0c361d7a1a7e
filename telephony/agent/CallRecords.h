#pragma once
// Call, voice-mail and fax records in memory and their text form: fields separated by
// "^", each "<key>:value"; a derived record writes its own fields, "\n", then its base
// record's text. Values are escaped ("%", "^", CR and LF as %25, %5E, %0D, %0A) so
// that a number or name holding a separator cannot shift the fields; texts without
// those characters read and write as before. UI thread.

#include <cstdint>
#include <list>
#include <memory>

#include "im/lastconv/NormalRecord.h"
#include "platform/base/CString.h"

// The NormalRecord fields of the text form (endTime as seconds since 1970).
CString FormatNormalRecord(const NormalRecord& record);
void ParseNormalRecord(const CString& text, NormalRecord& record);

// Escaping of one value of the text form.
CString EscapeRecordValue(const CString& value);
CString UnescapeRecordValue(const CString& value);

class CallRecordOld : public NormalRecord {
 public:
  CallRecordOld() = default;
  CallRecordOld(const CString& id, const CString& number, int callState, bool isRead);
  virtual void Parse(const CString& text);
  virtual CString Format() const;

  bool is_read = false;
  int callState = 0;  // 0 "MISSDE_CALL", 1 "INCOMING_CALL", 2 "OUTGOING_CALL"
  CString telNumber;
  int64_t startTime = 0;
};

class MailRecord : public NormalRecord {
 public:
  virtual void Parse(const CString& text);
  virtual CString Format() const;
  void ParseOwn(const CString& text);
  CString FormatOwn() const;

  bool is_read = false;
  int64_t fileLength = 0;
  CString filePath;
  int mailType = 0;
  int mailId = 0;
  CString telNumber;
};

class FaxRecord : public MailRecord {
 public:
  void Parse(const CString& text) override;
  CString Format() const override;
  bool is_outing = false;
};

class SoundRecord : public MailRecord {
 public:
  void Parse(const CString& text) override;
  CString Format() const override;
  int playLength = 0;
};

// A history that windows walk as text, whatever the record kind.
class StrRecords {
 public:
  virtual ~StrRecords() = default;
  virtual bool First(CString& out) = 0;
  virtual bool Next(CString& out) = 0;
  virtual bool HasMore() = 0;
  virtual int Count() = 0;
  virtual CString FindById(int recordId) = 0;
  virtual void AddFront(const CString& text) = 0;
  virtual void AddBack(const CString& text) = 0;
  virtual void Clear() = 0;
};

template <class T>
class RecordHistory : public StrRecords {
 public:
  using List = std::list<std::unique_ptr<T>>;

  ~RecordHistory() override { Clear(); }

  bool First(CString& out) override {
    cursor_ = records_.begin();
    return Next(out);
  }
  bool Next(CString& out) override {
    if (cursor_ == records_.end()) return false;
    out = (*cursor_)->Format();
    ++cursor_;
    return true;
  }
  bool HasMore() override { return cursor_ != records_.end(); }
  int Count() override { return static_cast<int>(records_.size()); }
  CString FindById(int recordId) override {
    for (const auto& r : records_)
      if (r->recordId == recordId) return r->Format();
    return CString();
  }
  void AddFront(const CString& text) override {
    auto record = std::make_unique<T>();
    record->Parse(text);
    records_.push_front(std::move(record));
  }
  void AddBack(const CString& text) override {
    auto record = std::make_unique<T>();
    record->Parse(text);
    records_.push_back(std::move(record));
  }
  void Clear() override {
    records_.clear();
    cursor_ = records_.end();
  }

  void Append(std::unique_ptr<T> record) { records_.push_back(std::move(record)); }
  void Prepend(std::unique_ptr<T> record) { records_.push_front(std::move(record)); }
  // Removes and deletes the oldest records beyond maxCount.
  void TrimTo(int maxCount) {
    while (static_cast<int>(records_.size()) > maxCount) {
      if (cursor_ != records_.end() && &*cursor_ == &records_.back()) cursor_ = records_.end();
      records_.pop_back();
    }
  }
  const List& Records() const { return records_; }

 private:
  List records_;
  typename List::iterator cursor_ = records_.end();
};
