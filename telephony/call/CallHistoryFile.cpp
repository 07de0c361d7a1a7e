/*
 * Stores the call list as XML and reads it back, keeping its order through sortNum, where 0 is the
 * front of the list. Save reuses a document that parses, so content beside the records element
 * survives, and starts a new one otherwise. Load gathers the texts by position before it touches
 * the list, so element order in the file does not matter.
 */
#include "telephony/call/CallHistoryFile.h"

#include <tinyxml.h>

#include <cstdlib>
#include <map>

#include "platform/base/TextConv.h"
#include "platform/xpath/XPathProcessor.h"

namespace CallHistoryFile {

namespace {
constexpr char kType[] = "callRcdHis";
constexpr char kQuery[] = "/root/records[@type='callRcdHis']";

TiXmlElement* NewRecords() {
  auto* records = new TiXmlElement("records");
  records->SetAttribute("type", kType);
  return records;
}
}  // namespace

bool Save(RecordHistory<CallRecordOld>& list, const CString& path) {
  list.TrimTo(kMaxRecords);
  const std::string file = CStringToUtf8(path);
  TiXmlDocument doc;
  TiXmlElement* records = nullptr;
  if (doc.LoadFile(file.c_str(), TIXML_ENCODING_LEGACY) && doc.RootElement()) {
    records = XPathElement(doc.RootElement(), kQuery);
    if (records) {
      // Clear removes the child nodes and leaves the attributes, so type stays and count is
      // overwritten below.
      records->Clear();
    } else {
      TiXmlElement* root = XPathElement(doc.RootElement(), "/root");
      if (!root) root = doc.LinkEndChild(new TiXmlElement("root"))->ToElement();
      records = root->LinkEndChild(NewRecords())->ToElement();
    }
  } else {
    // Drops whatever a failed parse left in the document before the new root goes in.
    doc = TiXmlDocument();
    TiXmlElement* root = doc.LinkEndChild(new TiXmlElement("root"))->ToElement();
    records = root->LinkEndChild(NewRecords())->ToElement();
  }
  records->SetAttribute("count", list.Count());
  int position = 0;
  for (const auto& record : list.Records()) {
    auto* element = new TiXmlElement("record");
    element->SetAttribute("sortNum", position++);
    element->LinkEndChild(new TiXmlText(CStringToAnsi(record->Format())));
    records->LinkEndChild(element);
  }
  return doc.SaveFile(file.c_str());
}

bool Load(RecordHistory<CallRecordOld>& list, const CString& path) {
  TiXmlDocument doc;
  if (!doc.LoadFile(CStringToUtf8(path).c_str(), TIXML_ENCODING_LEGACY) || !doc.RootElement())
    return false;
  TiXmlElement* records = XPathElement(doc.RootElement(), kQuery);
  if (!records) return false;
  const char* countText = records->Attribute("count");
  const int count = countText ? std::atoi(countText) : 0;
  if (count < 1) return false;
  std::map<int, std::string> texts;
  for (TiXmlElement* e = records->FirstChildElement("record"); e;
       e = e->NextSiblingElement("record")) {
    const char* sort = e->Attribute("sortNum");
    const int position = sort ? std::atoi(sort) : 0;
    // With count 3, positions 0 to 2 pass and 3 is skipped; a missing sortNum reads as 0.
    if (position < 0 || position >= count) continue;
    const TiXmlNode* child = e->FirstChild();
    const char* value = child && child->ToText() ? child->Value() : nullptr;
    // For a repeated position the last element decides, and an empty one removes the earlier text.
    if (value && *value)
      texts[position] = value;
    else
      texts.erase(position);
  }
  // Each AddFront pushes the earlier ones back, so going from the highest position down leaves 0
  // in front.
  for (int position = count - 1; position >= 0; --position) {
    auto found = texts.find(position);
    if (found != texts.end()) list.AddFront(AnsiToCString(found->second));
  }
  return true;
}

}  // namespace CallHistoryFile
