/*
 * Turns the file, picture and voice items of chat messages into transfers, and transfer results
 * back into message changes. Picture and voice transfers are counted per message in pending_:
 * DealMsgFileOut, or Track for downloads, sets the total, the completion handlers count up, and
 * Complete hands the finished entry to a delegate. Other files are not counted when they are sent;
 * their end comes through OnTransferNotice, which finds the message by the transfer's user data or
 * by an id made from the transfer id. Setup has to run first, as without a transfer module nothing
 * is sent or fetched.
 */
#include "im/ctrl/ImMsgFileTransfer.h"

#include <cassert>
#include <filesystem>

#include "core/file/FileChecks.h"
#include "core/file/PathSplit.h"
#include "core/text/Guid.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "im/storage/IStorage_Im.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/records/JidParts.h"

namespace {

CString Dec(int64_t v) {
  CString s;
  s.Format(u"%I64d", v);
  return s;
}

// Empty text, text that is no number and a number out of range all give 0, because stoll throws
// for them. Text after the digits is ignored: "12kb" gives 12.
int64_t ToInt64(const CString& text) {
  try {
    return std::stoll(CStringToUtf8(text));
  } catch (...) {
    return 0;
  }
}

CString FileNameOf(const CString& path) {
  CString folder, name;
  SplitDirFile(folder, path, name);
  return name;
}

void Set(ImMsgItem& item, const char16_t* key, const CString& value) { item[key] = value; }

// The two parts of "session id;message id" (empty parts skipped).
void SplitUserData(const CString& data, CString& session, CString& msgId) {
  std::vector<CString> parts;
  int pos = 0;
  for (CString part = data.Tokenize(u";", pos); pos >= 0; part = data.Tokenize(u";", pos)) {
    if (!part.IsEmpty()) parts.push_back(part);
  }
  // Position alone decides: "a;b" gives session a and id b, further parts are dropped, and a
  // single part counts as the session and leaves the id empty.
  session = parts.size() > 0 ? parts[0] : CString();
  msgId = parts.size() > 1 ? parts[1] : CString();
}

}  // namespace

// Transfer id 17 gives "MsgId17". BuildFileMessage, DealMsgFileOut and OnTransferNotice all derive
// the id here, so they agree on a file's message without a lookup.
CString MsgIdKey(const CString& transferId) { return u"MsgId" + transferId; }

// Any other kind gives an empty text, also the 5 that DealMsgFileOut passes for session files;
// ReceiveFile treats an unmatched text as a session file.
CString FileKindText(int kind) {
  if (kind == 1) return kFileTypeOffline;
  if (kind == 3) return kFileTypeChatRoom;
  if (kind == 6) return kFileTypeOnline;
  return CString();
}

void BuildFileMessage(const TransferItem& r, ArchivedMessage& out) {
  out.IsProcessed = r.State == 1 ? 0 : 1;
  ImMsg& m = out.Msg;
  m.Id = MsgIdKey(r.Id);
  SplitFullJid(r.Sender, m.From, m.FromRs);
  SplitFullJid(r.Receiver, m.To, m.ToRs);
  m.ToAs.Empty();
  m.MsgType = 0;
  m.DateTime = r.CreateDate;
  m.SetRead = 1;
  // A group's file belongs to the group's conversation whoever sent it; otherwise the conversation
  // is the peer's address without its resource.
  if (!r.GroupId.IsEmpty()) {
    m.SessionId = m.FromAs = r.GroupId;
  } else {
    m.SessionId = BareJidOf(r.GetPeerJid());
    m.FromAs.Empty();
  }
  ImMsgItem item;
  Set(item, kAttrId, r.Id);
  Set(item, kAttrType, kItemFile);
  Set(item, kAttrText, r.Name);
  Set(item, kAttrName, r.Name);
  Set(item, kAttrUrl, r.Direction == TransferItem::kIncoming ? r.Url : r.DownloadUrl);
  Set(item, kAttrSize, Dec(r.Size));
  Set(item, kAttrDigest, r.Digest);
  Set(item, kAttrState, Dec(r.State));
  Set(item, kAttrFileType, FileKindText(r.Type));
  // ReceiveFile reads this mark, together with the link, to decide whether the file is available;
  // a record in state 2 goes without it.
  if (r.State != 2) Set(item, kAttrIsAvailable, u"True");
  m.CItems.assign(1, item);
  ImMsgItem layout;
  Set(layout, kAttrId, u"1");
  Set(layout, kAttrType, kItemLayout);
  Set(layout, kAttrLayoutType, u"Special-File");
  m.SItems.assign(1, layout);
}

// Both pointers are only borrowed. Without storage the transfers still start, but no paths or
// results are remembered; an empty delegate is skipped.
void ImMsgFileTransfer::Setup(ICtrl_FileTransfer* files, IStorage_Im* storage,
                              const PendingFilesDelegate& onSent,
                              const PendingFilesDelegate& onItemChanged) {
  files_ = files;
  storage_ = storage;
  onSent_ = onSent;
  onItemChanged_ = onItemChanged;
}

// Returns 1 when picture or voice uploads were started: the message then comes back through
// onSent_, possibly before this call returns. 0 means no such upload, though a file transfer may
// have been started. The message is changed in place, and for some files even its id.
int ImMsgFileTransfer::DealMsgFileOut(ImMsg& msg) {
  if (!files_) return 0;
  int count = 0;
  for (ImMsgItem& item : msg.CItems) {
    const CString type = GetItemValue(kAttrType, item);
    const CString fileType = GetItemValue(kAttrFileType, item);
    const CString path = GetItemValue(kAttrLocalPath, item);
    if (type == kItemMsgFile || (type == kItemFile && fileType == kFileTypeSession)) {
      msg.DateTime = GetServerNow();
      // OnTransferNotice splits this text again to find the message, so a session file's message
      // can keep its own id.
      const CString binding = msg.SessionId + u";" + msg.Id;
      if (!path.IsEmpty()) {
        Set(item, kAttrName, FileNameOf(path));
        Set(item, kAttrText, FileNameOf(path));
        Set(item, kAttrSize, Dec(GetFileSize64(path)));
        if (storage_) storage_->SetLocalInfo(msg.Id, GetItemValue(kAttrId, item), u"FullPath", path);
        Set(item, kAttrId, files_->UploadFile(path, 5, binding));
      } else if (!GetItemValue(kAttrDigest, item).IsEmpty()) {
        Set(item, kAttrId,
            files_->UploadWithDigest(GetItemValue(kAttrDigest, item), 5,
                                     GetItemValue(kAttrName, item),
                                     ToInt64(GetItemValue(kAttrSize, item)), binding));
      }
    } else if (type == kItemFile) {
      msg.DateTime = GetServerNow();
      if (fileType == kFileTypeOnline) {
        Set(item, kAttrName, FileNameOf(path));
        Set(item, kAttrText, FileNameOf(path));
        Set(item, kAttrSize, Dec(GetFileSize64(path)));
        LocalFileInfo file;
        file.Path = path;
        Set(item, kAttrId, files_->SendOnlineFile(file, msg.To + u"/" + kResourcePc));
        // The message takes its id from the transfer, so the path is stored only after this line,
        // under the new id.
        msg.Id = MsgIdKey(GetItemValue(kAttrId, item));
        if (storage_) storage_->SetLocalInfo(msg.Id, GetItemValue(kAttrId, item), u"FullPath", path);
        continue;
      }
      const bool room = msg.SessionId.Find(kServiceChatRoom) >= 0;
      // The same numbers as in FileKindText: 3 for a chat room, 1 for an offline file.
      const int kind = room ? 3 : 1;
      // A known digest goes before a local path: the file is forwarded with the name and size the
      // item already has, not those read from disk.
      if (!GetItemValue(kAttrDigest, item).IsEmpty()) {
        Set(item, kAttrFileType, room ? kFileTypeChatRoom : kFileTypeOffline);
        Set(item, kAttrId,
            files_->ForwardFile(GetItemValue(kAttrDigest, item), msg.To,
                                GetItemValue(kAttrName, item),
                                ToInt64(GetItemValue(kAttrSize, item)), kind, path));
        msg.Id = MsgIdKey(GetItemValue(kAttrId, item));
      } else if (!path.IsEmpty()) {
        const bool chatRoom = msg.IsChatRoomSession();
        Set(item, kAttrName, FileNameOf(path));
        Set(item, kAttrText, FileNameOf(path));
        Set(item, kAttrSize, Dec(GetFileSize64(path)));
        Set(item, kAttrFileType, chatRoom ? kFileTypeChatRoom : kFileTypeOffline);
        Set(item, kAttrId, files_->SendLocalFile(path, msg.To, chatRoom ? 3 : 1));
        msg.Id = MsgIdKey(GetItemValue(kAttrId, item));
      }
    } else if (type == kItemImage || type == kItemVoice) {
      // The completion finds its item by this id, so it must be there before the upload starts.
      if (GetItemValue(kAttrId, item).IsEmpty()) Set(item, kAttrId, NewGuidString());
      // Without a local file there is nothing to upload; the item stays as it is and does not
      // count.
      if (path.IsEmpty()) continue;
      if (storage_) storage_->SetLocalInfo(msg.Id, GetItemValue(kAttrId, item), u"FullPath", path);
      files_->UploadImage(path, type == kItemImage ? 1 : 0,
                          ResultDelegate(this, &ImMsgFileTransfer::OnUploadDone),
                          new ItemIdContext(msg.Id, GetItemValue(kAttrId, item)));
      ++count;
    }
  }
  if (count == 0) return 0;
  // A completion may have come already (a failed start): the entry counts it.
  PendingFiles& entry = pending_[msg.Id];
  const int finishedEarly = entry.Finished;
  const int succeededEarly = entry.Succeeded;
  entry.Total = count;
  entry.Finished = finishedEarly;
  entry.Succeeded = succeededEarly;
  // Links of uploads that ended early sit in placeholder items of the entry. They are copied over
  // by item id before the entry's message is replaced, or they would be lost.
  ImMsg copy = msg;
  for (ImMsgItem& item : copy.CItems) {
    const ImMsgItem* early = entry.Msg.FindItem(GetItemValue(kAttrId, item));
    if (early && !GetItemValue(kAttrUrl, *early).IsEmpty()) item[kAttrUrl] = GetItemValue(kAttrUrl, *early);
  }
  entry.Msg = copy;
  // While Total was 0, OnUploadDone could not complete the entry. If every upload ended early, no
  // further completion comes, so it is done here. The entry is gone afterwards.
  if (entry.Finished >= entry.Total) Complete(msg.Id, true);
  return 1;
}

// A failed upload counts as finished too, so the message does not wait for ever; Succeeded below
// Total shows the failure. With two uploads of which one fails, the entry completes with Total 2,
// Finished 2, Succeeded 1.
void ImMsgFileTransfer::OnUploadDone(ItemIdContext* ctx, const UploadImageResult* upload) {
  assert(ctx);  // every upload was started with its item's context
  // Completions that come before DealMsgFileOut has made the entry are kept too.
  PendingFiles& entry = pending_[ctx->MsgId];
  ++entry.Finished;
  if (upload && upload->Code == 0) {
    ++entry.Succeeded;
    ImMsgItem* item = entry.Msg.FindItem(ctx->ItemId);
    // The item is missing when the entry was only just made by this handler; a placeholder then
    // keeps the id and link for DealMsgFileOut.
    if (!item) {
      entry.Msg.CItems.emplace_back();
      item = &entry.Msg.CItems.back();
      (*item)[kAttrId] = ctx->ItemId;
    }
    (*item)[kAttrUrl] = upload->File.Url;
  }
  if (entry.Total > 0 && entry.Finished >= entry.Total) Complete(ctx->MsgId, true);
}

// Ends the tracking of a message; a call for an id no longer tracked does nothing. sent chooses
// between onSent_ and onItemChanged_.
void ImMsgFileTransfer::Complete(const CString& msgId, bool sent) {
  auto it = pending_.find(msgId);
  if (it == pending_.end()) return;
  // The entry is taken out of the map before the delegate runs, so the delegate can start new
  // transfers for the same message.
  PendingFiles entry = std::move(it->second);
  pending_.erase(it);
  // Gives back the places a refetch took: with 5 in use and 2 of them for this message, 3 remain.
  if (auto refetched = refetchedOf_.find(msgId); refetched != refetchedOf_.end()) {
    refetching_ -= refetched->second;
    refetchedOf_.erase(refetched);
  }
  const PendingFilesDelegate& target = sent ? onSent_ : onItemChanged_;
  if (!target.IsEmpty()) target(entry);
}

// Starts the first fetch of a received message's pictures and voice clips. 1 means a fetch is
// tracked and onItemChanged_ reports its end; 0 means nothing is waited for.
int ImMsgFileTransfer::DealMsgFileIn(ImMsg& msg) {
  if (pending_.count(msg.Id)) return 1;
  if (!files_) return 0;
  int count = 0;
  for (ImMsgItem& item : msg.CItems) {
    const CString type = GetItemValue(kAttrType, item);
    if (type != kItemImage && type != kItemVoice) continue;
    if (GetItemValue(kAttrId, item).IsEmpty()) Set(item, kAttrId, NewGuidString());
    CString known;
    if (storage_ && storage_->GetLocalInfo(msg.Id, GetItemValue(kAttrId, item), u"FullPath", known) &&
        !known.IsEmpty()) {
      return 0;
    }
    if (Fetch(msg.Id, item, type)) ++count;
  }
  return Track(msg, count);
}

// Unlike DealMsgFileIn this looks for the files on disk, so a picture whose stored path no longer
// leads to a file is fetched again. Voice clips are left out, as are pictures without an id, which
// local info could not be looked up for.
int ImMsgFileTransfer::FetchMissingPictures(ImMsg& msg) {
  if (pending_.count(msg.Id)) return 1;  // one fetch at a time per message
  if (!files_) return 0;
  int count = 0;
  for (ImMsgItem& item : msg.CItems) {
    if (GetItemValue(kAttrType, item) != kItemImage || GetItemValue(kAttrId, item).IsEmpty())
      continue;
    CString known;
    if (storage_) storage_->GetLocalInfo(msg.Id, GetItemValue(kAttrId, item), u"FullPath", known);
    if (FileExists(known) || FileExists(GetItemValue(kAttrLocalPath, item))) continue;
    // The limit covers the refetches of all messages together: were it 4 with 3 running, this
    // message would get one picture and the loop would end.
    if (refetching_ + count >= kRefetchesAtOnce) break;  // the rest stays failed for now
    if (Fetch(msg.Id, item, kItemImage)) ++count;
  }
  // Booked before Track, because Track may complete the message at once and Complete gives these
  // places back.
  if (count > 0) {
    refetching_ += count;
    refetchedOf_[msg.Id] = count;
  }
  return Track(msg, count);
}

// False when the item has no link or no local path can be made; the caller then does not count it.
// True means a download was requested, whose end OnDownloadDone counts.
bool ImMsgFileTransfer::Fetch(const CString& msgId, ImMsgItem& item, const CString& type) {
  const CString url = GetItemValue(kAttrUrl, item);
  if (url.IsEmpty()) return false;
  const CString local = MakeMediaTempPath(type, GetItemValue(kAttrName, item));
  if (local.IsEmpty()) return false;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(CStringToUtf8(local)).parent_path();
  std::filesystem::create_directories(folder, error);
  // A fetch cut off by an exit never goes on: what it left is of no use.
  if (swept_.insert(CString(folder.u16string())).second) {
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      // A file that cannot be removed has its own error code, so that it does not end the loop.
      std::error_code ignored;
      if (it->path().extension() == ".part") std::filesystem::remove(it->path(), ignored);
    }
  }
  // Set before Track copies the message: OnDownloadDone takes the finished file's path from that
  // copy.
  Set(item, kAttrLocalPath, local);
  // A voice clip is never longer than a recording can be, nor a picture than a
  // picture is: a longer file is not fetched.
  const CString transfer = files_->DownloadWithHandlerAtMost(
      local, url, CString(), type == kItemVoice ? kVoiceClipMaxBytes : kChatPictureMaxBytes,
      ResultDelegate(this, &ImMsgFileTransfer::OnDownloadDone),
      new ItemIdContext(msgId, GetItemValue(kAttrId, item)));
  if (storage_) storage_->SetLocalInfo(msgId, GetItemValue(kAttrId, item), u"TransferId", transfer);
  return true;
}

// count is the number of downloads just started. The entry may already hold early completions, so
// only Total and the message are set: with count 2 and Finished already 2, the message completes
// here, since no later completion would do it.
int ImMsgFileTransfer::Track(const ImMsg& msg, int count) {
  if (count == 0) return 0;
  PendingFiles& entry = pending_[msg.Id];
  entry.Total = count;
  entry.Msg = msg;
  if (entry.Finished >= entry.Total) Complete(msg.Id, false);
  return 1;
}

void ImMsgFileTransfer::OnDownloadDone(ItemIdContext* ctx, const TransferCodeResult* code) {
  assert(ctx);  // every download was started with its item's context
  PendingFiles& entry = pending_[ctx->MsgId];
  ++entry.Finished;
  // Success records the path that DealMsgFileIn and FetchMissingPictures look up before fetching.
  // A failure records none, so the picture can be fetched again.
  if (code && code->Code == 0) {
    if (const ImMsgItem* item = entry.Msg.FindItem(ctx->ItemId)) {
      if (storage_) {
        storage_->SetLocalInfo(ctx->MsgId, ctx->ItemId, u"FullPath",
                               GetItemValue(kAttrLocalPath, *item));
        storage_->DeleteLocalInfo(ctx->MsgId, ctx->ItemId, u"TransferId");
      }
    }
    ++entry.Succeeded;
  }
  if (entry.Total > 0 && entry.Finished >= entry.Total) Complete(ctx->MsgId, false);
}

void ImMsgFileTransfer::OnTransferNotice(CString transferId, int32_t code) {
  if (code != 8 || !files_) return;
  TransferItem r;
  if (!files_->FindTransfer(transferId, r)) return;
  if (r.Type != 1 && r.Type != 3 && r.Type != 5 && r.Type != 6) return;
  CString session, msgId;
  // User data names both the conversation and the message; without it, the message id is the one
  // derived from the transfer.
  if (!r.UserData.IsEmpty()) {
    SplitUserData(r.UserData, session, msgId);
  } else {
    msgId = MsgIdKey(transferId);
  }
  if (r.Result == 1) {
    if (storage_) {
      storage_->SetLocalInfo(msgId, transferId, u"Result", u"Success");
      // The two parts are joined as they are, so FilePath has to end with its separator.
      if (!r.FilePath.IsEmpty())
        storage_->SetLocalInfo(msgId, transferId, u"FullPath", r.FilePath + r.Name);
    }
    auto it = pending_.find(msgId);
    if (it != pending_.end()) {
      ++it->second.Finished;
      ++it->second.Succeeded;
      Complete(msgId, r.Direction == TransferItem::kOutgoing);
      return;
    }
    if (r.Direction != TransferItem::kOutgoing) return;
    // A sent file was never counted in pending_, so a finished entry of one transfer is made up
    // here around the stored message. If the store does not have the message, onSent_ is not
    // called.
    PendingFiles entry;
    entry.Total = entry.Finished = entry.Succeeded = 1;
    if (storage_ && storage_->Get(session, msgId, entry.Msg)) {
      if (!entry.Msg.CItems.empty())
        entry.Msg.CItems.front()[kAttrUrl] = r.DownloadUrl.IsEmpty() ? r.Url : r.DownloadUrl;
      if (!onSent_.IsEmpty()) onSent_(entry);
    }
    return;
  }
  if (!storage_) return;
  // Cancelled and refused transfers are only recorded for the item; no delegate is called.
  if (r.Result == 3) storage_->SetLocalInfo(msgId, transferId, u"Result", u"Cancel");
  if (r.Result == 4) storage_->SetLocalInfo(msgId, transferId, u"Result", u"Refuse");
}

CString ImMsgFileTransfer::ReceiveFile(const ImMsg& msg, const CString& folder,
                                       const CString& name) {
  if (msg.CItems.empty() || !files_) return CString();
  const ImMsgItem& item = msg.CItems.front();
  const CString fileType = GetItemValue(kAttrFileType, item);
  OnlineFile online;
  OfflineFile offline;
  ChatRoomFile room;
  SessionFile session;
  // The file type picks which of the four records is filled; any type not matched below stays a
  // session file.
  SessionFile* file = &session;
  if (fileType == kFileTypeOnline) file = &online;
  else if (fileType == kFileTypeOffline) file = &offline;
  else if (fileType == kFileTypeChatRoom) file = &room;
  // Address and resource are joined only to be split the same way as the others: "a@b" with "pc"
  // becomes "a@b/pc", then bare "a@b" and resource "pc".
  const JidParts from = SplitJid(msg.FromRs.IsEmpty() ? msg.From : msg.From + u"/" + msg.FromRs);
  const JidParts fromAs = SplitJid(msg.FromAs);
  const JidParts to = SplitJid(msg.ToRs.IsEmpty() ? msg.To : msg.To + u"/" + msg.ToRs);
  const JidParts toAs = SplitJid(msg.ToAs);
  file->From = from.Bare;
  file->FromRes = from.Resource;
  file->FromAs = fromAs.Bare;
  file->FromAsRes = fromAs.Resource;
  file->To = to.Bare;
  file->ToRes = to.Resource;
  file->ToAs = toAs.Bare;
  file->ToAsRes = toAs.Resource;
  file->Id = GetItemValue(kAttrId, item);
  file->Name = name.IsEmpty() ? GetItemValue(kAttrName, item) : name;
  file->Url = GetItemValue(kAttrUrl, item);
  file->Digest = GetItemValue(kAttrDigest, item);
  file->Available =
      GetItemValue(kAttrIsAvailable, item) == u"True" && !file->Url.IsEmpty() ? 1 : 0;
  file->Size = ToInt64(GetItemValue(kAttrSize, item));
  file->CreateTime = msg.DateTime;
  // No completion is passed: the end of the transfer is learned through OnTransferNotice.
  const CString path = files_->ReceiveFile(*file, folder, ResultDelegate(), nullptr);
  if (path.IsEmpty()) return path;
  if (storage_) storage_->SetLocalInfo(msg.Id, file->Id, u"FullPath", path);
  // Ties the transfer to this message, so that OnTransferNotice records the result under the
  // message's own id rather than one derived from the transfer.
  files_->SetUserData(file->Id, msg.SessionId + u";" + msg.Id);
  return path;
}
