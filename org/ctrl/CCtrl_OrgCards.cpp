// The organisation controller's cards, own card and pictures.
#include <QImage>
#include <algorithm>
#include <cassert>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/file/FileChecks.h"
#include "core/file/ImageHelpers.h"
#include "core/file/PathSplit.h"
#include "core/log/Log.h"
#include "core/text/Base64.h"
#include "core/text/Guid.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "org/ctrl/CCtrl_Org.h"
#include "org/ctrl/CCtrl_OrgContexts.h"
#include "org/ctrl/MemberCardHook.h"
#include "org/proto/IProto_Org.h"
#include "org/records/JidPathCheck.h"
#include "org/storage/IStorage_Org.h"
#include "org/update/OrgCardPicture.h"
#include "platform/base/TextConv.h"
#include "platform/shell/MakeSureDirectoryPathExists.h"
#include "session/usersession/IData_UserSession.h"

namespace {

// Fetches members' cards and pictures, merges them into the tree and the store, and sends the
// user's own card. Requests through the hook pass a pending set and may be gathered into a batch;
// their answers reach MergeCard through OnVCards, at once or after a running import. The own card
// goes out directly or after a picture upload, and its answer makes the card be fetched again.
// Card requests and downloads carry the epoch they started in, so that an answer from an earlier
// one is recognised and dropped.
constexpr char16_t kHeadLogoFolder[] = u"temp/HeadLogo/";
constexpr char16_t kTempFolder[] = u"temp/Imgtemp/";
// The image flag of an upload of the user's own picture.
constexpr int kOwnPictureUpload = 2;

std::filesystem::path FsPath(const CString& path) {
  return std::filesystem::path(CStringToUtf8(path));
}

bool FileExistsAt(const CString& path) {
  // With an error code passed in, a failed look-up gives false instead of throwing, so such a path
  // counts as absent.
  std::error_code error;
  return std::filesystem::exists(FsPath(path), error);
}

// The extension of a picture address as a file name part: letters and digits only,
// so that text from the server cannot steer the temporary file elsewhere.
CString SafeExtension(const CString& address) {
  CString base, extension;
  SplitUrlFileName(address, base, extension);
  // An extension of "png?x=1" has its query at 3 and is cut to "png".
  const int query = extension.FindOneOf(u"?#");
  if (query >= 0) extension = extension.Left(query);
  if (extension.IsEmpty() || extension.GetLength() > 8) return CString();
  for (int i = 0; i < extension.GetLength(); ++i) {
    const char16_t c = extension[i];
    const bool plain =
        (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    if (!plain) return CString();
  }
  return extension;
}

bool SavePng(const QImage& image, const CString& path) {
  return image.save(QString::fromStdU16String(path.str()), "PNG");
}

}  // namespace

CString CCtrl_Org::UserFolder() { return data_ ? data_->GetLoginInfo().UserDir : CString(); }

// The parts are joined as they stand, so the user folder must end with a separator. The JID
// becomes part of a file name: callers must have checked it with IsPathSafeJid.
CString CCtrl_Org::HeadLogoPath(const CString& jid, const char16_t* suffix) {
  return UserFolder() + kHeadLogoFolder + jid + suffix;
}

// Cards.

void CCtrl_Org::RequestCardHook(void* object, const CString& jid) {
  auto* self = static_cast<CCtrl_Org*>(object);
  // A JID stays in pending_ until its card arrives or its request fails; asking again in between
  // does nothing.
  if (jid.IsEmpty() || self->pending_.count(jid)) return;
  self->pending_.insert(jid);
  if (MemberCardBatch::Open()) {
    self->batch_.push_back(jid);
    return;
  }
  self->RequestVCards({jid}, 1, ResultDelegate(), nullptr);
}

void CCtrl_Org::FlushCardHook(void* object) {
  auto* self = static_cast<CCtrl_Org*>(object);
  // Taken out before anything is sent, so batch_ starts empty for JIDs asked for from here on.
  std::vector<CString> jids = std::move(self->batch_);
  self->batch_.clear();
  // One answer, one parse and one pass over its cards for each request.
  constexpr size_t kCardsPerRequest = 50;
  // 120 collected JIDs go out as three requests: 0 to 49, 50 to 99 and 100 to 119.
  for (size_t first = 0; first < jids.size(); first += kCardsPerRequest) {
    const size_t end = std::min(jids.size(), first + kCardsPerRequest);
    self->RequestVCards(std::vector<CString>(jids.begin() + static_cast<std::ptrdiff_t>(first),
                                             jids.begin() + static_cast<std::ptrdiff_t>(end)),
                        1, ResultDelegate(), nullptr);
  }
}

void CCtrl_Org::RequestVCards(const std::vector<CString>& jids, int notify,
                              const ResultDelegate& callback, AsyContext* context) {
  if (!proto_) return;
  auto* own = new UpdateMemberContext;
  own->epoch = epoch_;
  // The number rises with each request; OnVCards compares it to tell an older answer from a newer
  // one.
  own->order = ++cardRequests_;
  own->notify = notify;
  own->jids = jids;
  own->callback = callback;
  own->callerContext = context;
  proto_->GetVCard(jids, ResultDelegate(this, &CCtrl_Org::OnVCards), own);
}

void CCtrl_Org::RequestVCard(const CString& jid, int notify, const ResultDelegate& callback,
                             AsyContext* context) {
  if (jid.IsEmpty()) return;
  RequestVCards({jid}, notify, callback, context);
}

void CCtrl_Org::MergeCard(const OrgMember& m) {
  // Must come before UpdateMember, while the tree has not yet taken this card.
  if (store_) ApplyCardPicture(m, tree_, *store_, *this);
  tree_.UpdateMember(m);
  if (store_) store_->SetMemberCard(m);
}

bool CCtrl_Org::ImportRunning() const {
  return loader_.IsImporting() || updater_.Loader().IsImporting();
}

// OnAvatarDownloaded calls this without asking ImportRunning, so the updater's loader also gets
// writes while no import runs.
void CCtrl_Org::AfterImport(std::function<void()> write) {
  if (loader_.IsImporting()) {
    loader_.AfterImport(std::move(write));
  } else {
    updater_.Loader().AfterImport(std::move(write));
  }
}

void CCtrl_Org::OnVCards(const UpdateMemberContext* own, const OrgVCardsResult* answered) {
  // Cards asked for before a logout or a removal from the tenant belong to no tree.
  const OrgVCardsResult gone;
  const auto* result = own->epoch == epoch_ ? answered : &gone;
  if (result->Code != 0) {
    // The cards asked for can be asked for again.
    for (const CString& jid : own->jids) pending_.erase(jid);
  }
  for (const OrgMember& m : result->Members) {
    pending_.erase(m.Id());
    // A member seen for the first time starts at 0, so its card passes. If request 6 is answered
    // before request 5, this holds 6 and the card from 5 is skipped.
    uint64_t& shown = cardShown_[m.Id()];
    if (shown > own->order) continue;  // a later request's card is shown already
    shown = own->order;
    const OrgMember* known = tree_.GetMember(m.Id());
    // Has to be worked out before the tree is updated below; afterwards the versions would be
    // equal.
    bool changed = !known || known->Version() != m.Version();
    // A change found by a silent request is remembered for the next notifying one. If version 3
    // became 4 silently, a later answer with version 4 compares as unchanged, but the erased entry
    // still makes it count as changed.
    if (!own->notify) {
      if (changed) unannounced_.insert(m.Id());
    } else if (unannounced_.erase(m.Id()) > 0) {
      changed = true;
    }
    if (ImportRunning()) {
      // Shown now; stored, and merged into the imported directory, once that is in.
      tree_.UpdateMember(m);
      // The card is captured by value because the write may run after this answer is gone.
      AfterImport([this, m] { MergeCard(m); });
    } else {
      MergeCard(m);
    }
    if (changed && own->notify) {
      // The JID comes from the answer, so it is checked before it names a file. The small picture
      // goes before the signal, so listeners do not find the one cached for the earlier card.
      if (IsPathSafeJid(m.Id())) {
        const CString small = HeadLogoPath(m.Id(), u".png");
        if (FileExistsAt(small)) DeleteFileLogged(small);
      }
      OnMemberUpdated.Fire(m.Id());
    }
  }
  // Runs once, after all cards are handled, and for failed answers too, with their code.
  if (own->notify && !own->callback.IsEmpty()) {
    VCardRequestResult done;
    done.Code = result->Code;
    done.Jids = own->jids;
    own->callback(own->callerContext, &done);
  }
}

// The user's own card.

void CCtrl_Org::SetVCard(const OrgMember& member, const CString& picturePath) {
  if (!picturePath.IsEmpty()) {
    auto* upload = new MemberContext;
    upload->member = member;
    // The card travels without the picture's bytes; OnAvatarUploaded fills in the address instead.
    upload->member.WorkInfo.Edit().PhotoBinVal.Empty();
    if (fileTransfer_) {
      fileTransfer_->UploadImage(picturePath, kOwnPictureUpload,
                                 ResultDelegate(this, &CCtrl_Org::OnAvatarUploaded), upload);
    } else {
      // No transfer took the context, so it is released here, and the card is not sent.
      delete upload;
    }
    return;
  }
  CString type;
  const unsigned char* bytes = nullptr;
  int length = 0;
  // The store is asked first because its answer fills type, bytes and length for the upload below.
  // Without a stored picture, or with an address already in the card, the card goes out as it is.
  if (!store_ || !store_->GetAvatar(GetMyJid(), type, bytes, length) ||
      !member.WorkInfo->PhotoExtVal.IsEmpty()) {
    SendOwnCard(member);
    return;
  }
  // A stored picture that the server has no address for yet: upload it with the card.
  auto* upload = new MemberContext;
  upload->member = member;
  ContactWorkInfo& work = upload->member.WorkInfo.Edit();
  // Encoded at once, since the bytes belong to the store only until its next picture read.
  Base64EncodeToString(length, work.PhotoBinVal, bytes);
  work.PhotoType = type;
  const CString folder = UserFolder() + kTempFolder;
  MakeSureDirectoryPathExists(folder);
  const CString temp = folder + NewGuidString();
  upload->member.SavePhoto(temp);
  if (fileTransfer_) {
    fileTransfer_->UploadImage(temp, kOwnPictureUpload,
                               ResultDelegate(this, &CCtrl_Org::OnAvatarUploaded), upload);
  } else {
    delete upload;
  }
}

void CCtrl_Org::OnAvatarUploaded(MemberContext* upload, const UploadImageResult* result) {
  if (result->Code != 0) {
    LogText(u"Upload Avatar Fail, VCard setting stop");
    return;
  }
  upload->member.WorkInfo.Edit().PhotoExtVal = result->File.Url;
  SendOwnCard(upload->member);
}

void CCtrl_Org::SendOwnCard(const OrgMember& member) {
  if (proto_)
    proto_->SetVCard(member, MakeDelegate(this, &CCtrl_Org::OnSetVCardAnswer), new PathContext);
}

void CCtrl_Org::OnSetVCardAnswer(AsyContext*, void*) {
  // Whatever the answer, the card is fetched back with notify set, so the tree and the store take
  // the server's card, not the one sent.
  RequestVCard(GetMyJid(), 1, ResultDelegate(), nullptr);
}

// Pictures.

int CCtrl_Org::GetAvatar(const CString& jid, CString& type, const unsigned char*& bytes,
                         int& length) {
  if (store_ && store_->GetAvatar(jid, type, bytes, length)) return 1;
  const OrgMember* member = tree_.GetMember(jid);
  // Going through the hook shares pending_ and any open batch, so repeated look-ups of one member
  // do not repeat the request.
  if (member && member->Kind == 0) RequestCardHook(this, jid);
  return 0;
}

void CCtrl_Org::DownloadAvatar(const CString& jid, const CString& address,
                               const ResultDelegate& callback, AsyContext* context) {
  // The JID names files in the user's folder.
  if (!IsPathSafeJid(jid) || address.IsEmpty() || !fileTransfer_ || UserFolder().IsEmpty()) {
    LogPrint(u"Download Avatar refused: %s", jid);
    // A refusal deletes the context as well, but does not call the callback.
    delete context;
    return;
  }
  const CString extension = SafeExtension(address);
  const CString folder = UserFolder() + kTempFolder;
  MakeSureDirectoryPathExists(folder);
  auto* own = new DownloadAvatarContext;
  own->epoch = epoch_;
  // The new GUID keeps downloads for the same member apart; "png" gives the GUID followed by
  // ".png".
  own->First = folder + NewGuidString() + (extension.IsEmpty() ? CString() : u"." + extension);
  own->Second = jid;
  own->Third = address;
  own->callback = callback;
  own->callerContext = context;
  fileTransfer_->DownloadFileAtMost(address + u"?thumbnail=large", own->TempPath(),
                                    kAvatarMaxBytes,
                                    ResultDelegate(this, &CCtrl_Org::OnAvatarDownloaded), own);
}

void CCtrl_Org::OnAvatarDownloaded(DownloadAvatarContext* own, const TransferCodeResult* answer) {
  assert(own && answer);  // the transfer answers every download it took with both
  const CString jid = own->Jid();
  const CString temp = own->TempPath();
  if (answer->Code != 0 || own->epoch != epoch_) {
    LogPrint(u"Download Avatar Fail: %s", jid);
    if (own->epoch != epoch_) DeleteFileLogged(temp);
    return;
  }
  std::string bytes;
  {
    // The inner scope closes the stream before the file is deleted at the end.
    std::ifstream in(FsPath(temp), std::ios::binary);
    if (!in) return;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const CString folder = UserFolder() + kHeadLogoFolder;
  MakeSureDirectoryPathExists(folder);
  const CString small = HeadLogoPath(jid, u".png");
  const CString big = HeadLogoPath(jid, u"_big.png");
  // Both old files go before decoding, so if the new bytes are no readable picture, no outdated
  // one remains.
  if (FileExistsAt(small)) DeleteFileLogged(small);
  if (FileExistsAt(big)) DeleteFileLogged(big);
  QImage picture;
  if (HBitmapFromImageData(picture, bytes.data(), bytes.size())) {
    SavePng(picture, big);
    QImage scaled;
    // The big file keeps the decoded size; only the small one is scaled to kAvatarSize.
    if (ScaleHBitmap(picture, scaled, kAvatarSize, false)) SavePng(scaled, small);
  }
  if (store_) {
    // The write may wait for an import and outlive the context and the temporary file, so it holds
    // its own copies. The bytes are stored as downloaded, even if decoding failed.
    AfterImport([this, jid, address = own->Address(), bytes] {
      store_->SetAvatar(jid, CString(), address,
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
    });
  }
  if (!own->callback.IsEmpty()) {
    DownloadAvatarResult result;
    result.Code = 0;
    result.Jid = jid;
    own->callback(own->callerContext, &result);
  }
  delete own->callerContext;
  // Cleared because the destructor of the download context deletes this pointer too.
  own->callerContext = nullptr;
  // The picture files are written by now, but the store may still be waiting for an import.
  OnAvatarUpdated.Fire(jid);
  LogPrint(u"Update Avatar: %s", jid);
  DeleteFileLogged(temp);
}
