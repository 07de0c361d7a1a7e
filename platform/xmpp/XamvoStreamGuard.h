// Stands between the socket (after TLS) and gloox's parser. gloox builds every stanza
// as a tree and walks it recursively (serialising, copying, deleting), so a stanza
// nested a few hundred thousand levels deep overflows the stack, and it keeps any
// amount of text for one stanza. The guard lets the stream through unchanged but
// leaves out, whole, each stanza that grows larger than its limit, and of a stanza
// that nests deeper than its limit the child of the stanza element in which it does
// (a message keeps its plain body when only its rich part is too deep).
//
// A tag with more attributes than its limit counts as too deep (TinyXML, which reads
// the stanza again, looks for each attribute among those before it: its time grows
// with the square of their number).
//
// Each stanza passes with its text made sound (SanitizeXmlText: U+FFFD for what XML
// does not allow).
//
// The stream element itself ("<stream:stream ...>", its closing tag) and everything
// between stanzas passes as it comes. State spans calls, so a stanza may arrive in
// any number of pieces. One guard per stream: Reset when the stream restarts.
//
// A stanza that is not an answer (a message, a presence, a request) has lower limits of
// its own, in bytes and in attributes all told: gloox builds an object for each
// attribute, and nothing a user or a peer sends needs that many. An answer to the
// program's own request may be large (a month of schedules).
//
// Two things end the stream instead (Failed(), after which nothing more passes until
// Reset), each as soon as it is seen, since no one could be told what went: a single
// tag larger than its stanza's limit (it is never read to its end), and a stanza over
// the limit whose id, type, from, to and xmlns are themselves too long to keep.
#pragma once

#include <cstddef>
#include <string>

class XamvoStreamGuard {
 public:
  // Nesting counts the stanza element as level 1.
  static constexpr int kMaxDepth = 256;
  static constexpr int kMaxAttributes = 256;  // of one tag
  static constexpr size_t kMaxStanzaBytes = 16u << 20;
  // Of a stanza other than an answer (an iq of type result or error).
  static constexpr size_t kMaxMessageBytes = 4u << 20;
  // Of all its tags together: a room push may list some 50 000 members.
  static constexpr int kMaxMessageAttributes = 131072;

  struct Dropped {
    bool tooDeep = false;  // else too large
    bool tooManyAttributes = false;  // (with tooDeep) a tag had more than the limit
    size_t bytes = 0;      // how much of the stanza was read
    bool partly = false;   // the stanza passed without its too-deep children
    // The stanza element's start tag; of a long one only its id, type, from, to and
    // xmlns (empty when even those are long).
    std::string head;
  };

  explicit XamvoStreamGuard(int maxDepth = kMaxDepth, size_t maxStanzaBytes = kMaxStanzaBytes,
                            int maxAttributes = kMaxAttributes,
                            size_t maxMessageBytes = kMaxMessageBytes,
                            int maxMessageAttributes = kMaxMessageAttributes)
      : maxDepth_(maxDepth),
        maxBytes_(maxStanzaBytes),
        maxAttributes_(maxAttributes),
        maxMessageBytes_(maxMessageBytes < maxStanzaBytes ? maxMessageBytes : maxStanzaBytes),
        maxMessageAttributes_(maxMessageAttributes),
        limit_(maxStanzaBytes) {}

  // The stream must end: why (a short text), empty while it may go on.
  bool Failed() const { return !failure_.empty(); }
  const std::string& Failure() const { return failure_; }

  // What the text fed so far leaves open that must end in good time: the stanza when
  // it is not an answer (a server writes those whole), else the tag (or comment, CDATA
  // section, ...) it ends inside. Each such gets its own number; 0 when nothing is open.
  // One that stays open is how a stream cut off inside a stanza looks: everything
  // after it is read as part of it.
  unsigned long long Open() const {
    if (depth_ > 0 && !answer_) return stanzasBegun_ * 2 + 1;
    return state_ == State::kMarkup ? markupBegun_ * 2 : 0;
  }

  // Appends to out what may go on to the parser; calls onDrop for each stanza left out
  // or cut.
  template <class OnDrop>
  void Feed(const std::string& data, std::string& out, OnDrop&& onDrop) {
    const char* p = data.data();
    const char* end = p + data.size();
    while (p < end && !Failed()) {
      if (const size_t run = Run(p, end)) {
        p += run;
        continue;
      }
      if (Step(*p++, out)) onDrop(last_);
    }
  }

  // As Feed, but an iq stanza of at least divertBytes is not appended to out: it goes,
  // made sound, to onLarge(out, stanza), with out holding what came before it (a bulk
  // answer then need not pass through the parser that builds a tree of it).
  template <class OnDrop, class OnLarge>
  void Feed(const std::string& data, std::string& out, OnDrop&& onDrop, size_t divertBytes,
            OnLarge&& onLarge) {
    divertBytes_ = divertBytes;
    const char* p = data.data();
    const char* end = p + data.size();
    while (p < end && !Failed()) {
      if (const size_t run = Run(p, end)) {
        p += run;
        continue;
      }
      if (Step(*p++, out)) onDrop(last_);
      if (diverting_) {
        diverting_ = false;
        onLarge(out, diverted_);
        diverted_.clear();
        diverted_.shrink_to_fit();
      }
    }
    divertBytes_ = 0;
  }

  void Reset();

 private:
  enum class State { kText, kMarkup };
  enum class Kind { kUnknown, kStart, kEnd, kPi, kComment, kCdata, kDecl };

  // True when a stanza was just dropped (last_ says why).
  bool Step(char c, std::string& out);
  // Takes in one go the bytes from p on that Step would take one at a time without any
  // change of state (text inside a stanza, the middle of a tag); how many (0: none).
  // A large stanza then costs a scan, not a step per byte.
  size_t Run(const char* p, const char* end);
  bool TokenComplete(char c);
  bool FinishToken(std::string& out);
  void Keep(const std::string& text);
  bool EndStanza(std::string& out);
  // The stanza grew past the limit: left out, or the stream fails when it cannot say whose
  // it was.
  void StartDropping();
  void Fail(const char* why);

  // Sets the limits of the stanza whose start tag was just read.
  void StartStanza();

  const int maxDepth_;
  const size_t maxBytes_;
  const int maxAttributes_;
  const size_t maxMessageBytes_;
  const int maxMessageAttributes_;

  State state_ = State::kText;
  Kind kind_ = Kind::kUnknown;
  char quote_ = 0;
  std::string head_;     // the token's first bytes (its kind and name)
  std::string token_;    // the whole token while the stanza is kept
  char tail_[3] = {0, 0, 0};
  size_t tokenBytes_ = 0;
  int attributes_ = 0;  // quoted values of the current tag

  unsigned long long markupBegun_ = 0;
  unsigned long long stanzasBegun_ = 0;
  bool answer_ = false;  // the current stanza is an answer

  int depth_ = 0;          // open elements of the current stanza
  size_t limit_;           // of the current stanza's bytes and of any one of its tags
  int attributeLimit_ = 0;  // of the current stanza's attributes all told (0: none)
  int stanzaAttributes_ = 0;
  std::string stanza_;     // the current stanza while it is kept
  size_t stanzaBytes_ = 0;
  bool dropping_ = false;
  bool tooDeep_ = false;
  bool tooManyAttributes_ = false;  // of the stanza or of a child cut out
  size_t childStart_ = 0;  // where the stanza element's current child starts in stanza_
  bool skipping_ = false;  // inside a child left out for its depth
  bool pruned_ = false;    // the stanza lost a child
  Dropped last_;
  std::string stanzaHead_;  // the current stanza's start tag as Dropped::head gives it
  size_t divertBytes_ = 0;  // 0: nothing is diverted
  bool diverting_ = false;
  std::string diverted_;
  std::string failure_;
};
