#include "platform/xmpp/XamvoStreamGuard.h"

#include <algorithm>
#include <string_view>

#include "platform/base/XmlText.h"

namespace {

constexpr size_t kHeadBytes = 64;
// A dropped stanza's start tag is kept this far: it says whose answer went.
constexpr size_t kHeadKept = 1024;

std::string TagName(const std::string& head) {
  size_t start = (head.size() > 1 && head[1] == '/') ? 2 : 1;
  size_t end = start;
  while (end < head.size()) {
    const char c = head[end];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>') break;
    ++end;
  }
  return head.substr(start, end - start);
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Calls f(name, value) for each attribute of a start tag, the value as written with its
// quotes, until f returns false; false when the tag is not well formed. One pass.
template <class F>
bool ForEachAttribute(const std::string& tag, F&& f) {
  const size_t n = tag.size();
  size_t i = 1;
  while (i < n && !IsXmlSpace(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
  for (;;) {
    while (i < n && IsXmlSpace(tag[i])) ++i;
    if (i >= n) return false;
    if (tag[i] == '/' || tag[i] == '>') return true;
    const size_t nameStart = i;
    while (i < n && tag[i] != '=' && !IsXmlSpace(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
    const size_t nameEnd = i;
    while (i < n && IsXmlSpace(tag[i])) ++i;
    if (i >= n || tag[i] != '=') return false;
    ++i;
    while (i < n && IsXmlSpace(tag[i])) ++i;
    if (i >= n || (tag[i] != '\'' && tag[i] != '"')) return false;
    const size_t valueStart = i;
    const size_t close = tag.find(tag[i], i + 1);
    if (close == std::string::npos) return false;
    i = close + 1;
    if (!f(std::string_view(tag.data() + nameStart, nameEnd - nameStart),
           std::string_view(tag.data() + valueStart, i - valueStart)))
      return false;
  }
}

// A start tag too long to keep, reduced to the attributes that say whose stanza it is
// (id, type, from, to, xmlns) as they were written; empty when those are too long or
// the tag is not well formed.
std::string IdentifyingHead(const std::string& tag) {
  std::string out = "<" + TagName(tag);
  const bool sound = ForEachAttribute(tag, [&](std::string_view name, std::string_view value) {
    if (name != "id" && name != "type" && name != "from" && name != "to" && name != "xmlns")
      return true;
    if (out.size() + 2 + name.size() + value.size() > kHeadKept - 1) return false;
    out += ' ';
    out += name;
    out += '=';
    out += value;
    return true;
  });
  if (!sound) return {};
  out += '>';
  return out;
}

// An iq of type result or error: an answer, which may be as large as the stream allows.
bool IsAnswer(const std::string& head) {
  if (head.size() < 3 || TagName(head) != "iq") return false;
  bool answer = false;
  ForEachAttribute(head, [&](std::string_view name, std::string_view value) {
    if (name != "type") return true;
    answer = value.size() > 2 && (value.substr(1, value.size() - 2) == "result" ||
                                  value.substr(1, value.size() - 2) == "error");
    return false;
  });
  return answer;
}

}  // namespace

void XamvoStreamGuard::Reset() {
  state_ = State::kText;
  kind_ = Kind::kUnknown;
  quote_ = 0;
  head_.clear();
  token_.clear();
  tail_[0] = tail_[1] = tail_[2] = 0;
  tokenBytes_ = 0;
  attributes_ = 0;
  depth_ = 0;
  limit_ = maxBytes_;
  attributeLimit_ = 0;
  stanzaAttributes_ = 0;
  stanza_.clear();
  stanzaBytes_ = 0;
  dropping_ = false;
  tooDeep_ = false;
  tooManyAttributes_ = false;
  childStart_ = 0;
  skipping_ = false;
  pruned_ = false;
  stanzaHead_.clear();
  failure_.clear();
}

void XamvoStreamGuard::StartDropping() {
  dropping_ = true;
  stanza_.clear();
  stanza_.shrink_to_fit();
  token_.clear();
  token_.shrink_to_fit();
  // Inside the stanza (its start tag read) with nothing kept of that tag: an answer
  // left out without its id would leave its caller waiting.
  if (depth_ > 0 && stanzaHead_.empty()) Fail("a stanza past the size limit that names no one");
}

void XamvoStreamGuard::Fail(const char* why) {
  failure_ = why;
  stanza_.clear();
  stanza_.shrink_to_fit();
  token_.clear();
  token_.shrink_to_fit();
}

void XamvoStreamGuard::Keep(const std::string& text) {
  if (!dropping_ && !skipping_) stanza_ += text;
}

size_t XamvoStreamGuard::Run(const char* p, const char* end) {
  const char* q = p;
  if (state_ == State::kText) {
    if (depth_ == 0) return 0;
    while (q < end && *q != '<') ++q;
  } else if ((kind_ == Kind::kStart || kind_ == Kind::kEnd) && tokenBytes_ >= 4) {
    if (quote_) {
      while (q < end && *q != quote_) ++q;
    } else {
      while (q < end && *q != '>' && *q != '"' && *q != '\'') ++q;
    }
  } else {
    return 0;
  }
  // The last byte of the run is left to Step, which keeps the tail of the token.
  if (q - p < 2) return 0;
  const size_t n = static_cast<size_t>(q - p) - 1;
  // Step drops the stanza where it grows too large, and ends the stream at a tag too large.
  if (dropping_) {
    if (state_ == State::kMarkup && tokenBytes_ + n > limit_) return 0;
  } else if (stanzaBytes_ + n > limit_) {
    return 0;
  }
  stanzaBytes_ += n;
  if (state_ == State::kText) {
    if (!dropping_ && !skipping_) stanza_.append(p, n);
    return n;
  }
  tokenBytes_ += n;
  if (!dropping_) token_.append(p, n);
  if (head_.size() < kHeadBytes) head_.append(p, std::min(n, kHeadBytes - head_.size()));
  return n;
}

bool XamvoStreamGuard::Step(char c, std::string& out) {
  if (state_ == State::kText) {
    if (c != '<') {
      if (depth_ == 0) {
        out += c;  // white space (or stray text, for the parser to refuse) between stanzas
        return false;
      }
      if (++stanzaBytes_ > limit_ && !dropping_) {
        StartDropping();
        if (Failed()) return false;
      }
      if (!dropping_ && !skipping_) stanza_ += c;
      return false;
    }
    state_ = State::kMarkup;
    ++markupBegun_;
    kind_ = Kind::kUnknown;
    quote_ = 0;
    head_.assign(1, '<');
    token_.clear();
    tokenBytes_ = 0;
    attributes_ = 0;
  }

  if (++tokenBytes_ > limit_) {
    Fail("a tag past the size limit");  // never read to its end
    return false;
  }
  if (++stanzaBytes_ > limit_ && !dropping_) {
    StartDropping();
    if (Failed()) return false;
  }
  if (!dropping_) {
    if (token_.empty()) token_.assign(1, '<');
    if (tokenBytes_ > 1) token_ += c;
  }
  if (tokenBytes_ > 1 && head_.size() < kHeadBytes) head_ += c;
  tail_[0] = tail_[1];
  tail_[1] = tail_[2];
  tail_[2] = c;
  if (tokenBytes_ == 1) return false;

  if (kind_ == Kind::kUnknown) {
    kind_ = c == '/' ? Kind::kEnd : c == '?' ? Kind::kPi : c == '!' ? Kind::kDecl : Kind::kStart;
  } else if (kind_ == Kind::kDecl && tokenBytes_ <= 4) {
    if (head_ == "<![") kind_ = Kind::kCdata;
    if (head_ == "<!--") kind_ = Kind::kComment;
  }
  if (!TokenComplete(c)) return false;
  state_ = State::kText;
  return FinishToken(out);
}

bool XamvoStreamGuard::TokenComplete(char c) {
  switch (kind_) {
    case Kind::kPi:
      return tokenBytes_ >= 4 && tail_[1] == '?' && c == '>';
    case Kind::kComment:
      return tokenBytes_ >= 7 && tail_[0] == '-' && tail_[1] == '-' && c == '>';
    case Kind::kCdata:
      return tokenBytes_ >= 12 && tail_[0] == ']' && tail_[1] == ']' && c == '>';
    default:
      if (quote_) {
        if (c == quote_) quote_ = 0;
        return false;
      }
      if (c == '"' || c == '\'') {
        quote_ = c;
        ++attributes_;
        return false;
      }
      return c == '>';
  }
}

bool XamvoStreamGuard::FinishToken(std::string& out) {
  if (kind_ == Kind::kStart) {
    const bool selfClosing = tail_[1] == '/';
    if (depth_ == 0 && !selfClosing && !dropping_ && TagName(head_) == "stream:stream") {
      out += token_;  // the stream's own element is never a stanza
      stanzaBytes_ = 0;
      return false;
    }
    if (depth_ == 0) {
      stanzaHead_ = token_.size() <= kHeadKept ? token_ : IdentifyingHead(token_);
      StartStanza();
    }
    if (depth_ == 1 && !skipping_) childStart_ = stanza_.size();
    const bool tooWide = attributes_ > maxAttributes_;
    if ((depth_ + 1 > maxDepth_ || tooWide) && !dropping_ && !skipping_) {
      if (tooWide) tooManyAttributes_ = true;
      if (depth_ >= 1) {
        // Only the stanza element's child that holds it goes.
        stanza_.resize(childStart_);
        skipping_ = true;
        pruned_ = true;
      } else {
        dropping_ = true;
        tooDeep_ = true;
        stanza_.clear();
        stanza_.shrink_to_fit();
      }
    }
    if (!dropping_ && !skipping_ && attributeLimit_ > 0 &&
        (stanzaAttributes_ += attributes_) > attributeLimit_) {
      tooDeep_ = true;
      tooManyAttributes_ = true;
      StartDropping();
      if (Failed()) return false;
    }
    if (!dropping_ && stanzaBytes_ > limit_) {  // a start tag within the stream's limit
      StartDropping();
      if (Failed()) return false;
    }
    Keep(token_);
    if (selfClosing && skipping_ && depth_ == 1) skipping_ = false;
    if (!selfClosing) {
      ++depth_;
      return false;
    }
    return depth_ == 0 && EndStanza(out);
  }
  if (kind_ == Kind::kEnd) {
    if (depth_ == 0) {
      out += token_;  // the stream's closing tag (or a stray one the parser refuses)
      stanzaBytes_ = 0;
      return false;
    }
    Keep(token_);
    if (--depth_ == 1 && skipping_) skipping_ = false;  // the left-out child's end
    return depth_ == 0 && EndStanza(out);
  }
  // A processing instruction, comment, CDATA section or declaration.
  Keep(token_);
  return depth_ == 0 && EndStanza(out);
}

bool XamvoStreamGuard::EndStanza(std::string& out) {
  const bool dropped = dropping_;
  if (dropped) {
    last_ = Dropped{tooDeep_, tooManyAttributes_, stanzaBytes_, false, stanzaHead_};
  } else {
    // Every stanza's text is made sound here, before gloox parses it: a NUL, a byte
    // that is not UTF-8 or a reference to a forbidden character becomes U+FFFD instead
    // of ending the stream or cutting the text off at the callback.
    if (divertBytes_ && stanza_.size() >= divertBytes_ && stanza_.compare(0, 3, "<iq") == 0 &&
        (stanza_.size() > 3 && (stanza_[3] == ' ' || stanza_[3] == '\t' || stanza_[3] == '\r' ||
                                stanza_[3] == '\n' || stanza_[3] == '>'))) {
      diverted_ = SanitizeXmlText(stanza_);
      diverting_ = true;
    } else {
      out += SanitizeXmlText(stanza_);
    }
    if (pruned_) last_ = Dropped{true, tooManyAttributes_, stanzaBytes_, true, stanzaHead_};
  }
  const bool reported = dropped || pruned_;
  stanza_.clear();
  if (stanza_.capacity() > 65536) stanza_.shrink_to_fit();
  token_.clear();
  stanzaBytes_ = 0;
  limit_ = maxBytes_;
  attributeLimit_ = 0;
  stanzaAttributes_ = 0;
  dropping_ = false;
  tooDeep_ = false;
  tooManyAttributes_ = false;
  skipping_ = false;
  pruned_ = false;
  stanzaHead_.clear();
  return reported;
}

void XamvoStreamGuard::StartStanza() {
  stanzaAttributes_ = 0;
  ++stanzasBegun_;
  answer_ = IsAnswer(stanzaHead_);
  if (answer_) {
    limit_ = maxBytes_;
    attributeLimit_ = 0;
  } else {
    limit_ = maxMessageBytes_;
    attributeLimit_ = maxMessageAttributes_;
  }
}
