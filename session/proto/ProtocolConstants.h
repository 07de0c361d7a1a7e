#pragma once
// The service's protocol vocabulary: resources, JID marks, service names and
// namespaces. Process-wide read-only texts; any thread.
//
// A service is addressed as its name, "." and the user's XMPP domain; a service
// namespace is kNamespaceBase followed by its path. The development server's
// modules (tools/devserver) use the same base.

// Scheme and host that every service namespace starts with.
#define ZALVO_NAMESPACE_BASE u"http://zalvo.invalid"

inline constexpr char16_t kNamespaceBase[] = ZALVO_NAMESPACE_BASE;

// Resources.
inline constexpr char16_t kResourcePc[] = u"uc";  // this client
inline constexpr char16_t kResourceMobile[] = u"DU_Vuvora";
inline constexpr char16_t kResourceIos[] = u"zv_iOS";

// A JID holding one of these marks is a chat room or a public account.
inline constexpr char16_t kChatRoomMark[] = u"riduzezezozo";
inline constexpr char16_t kPublicAccountMark[] = u"wypublic";

// Rich message body (a full namespace, not under the base).
inline constexpr char16_t kNsRichMsg[] = u"wy:x:richMsg";

// Service names.
inline constexpr char16_t kServiceOrganization[] = u"wyorganization";
inline constexpr char16_t kServiceSubscribe[] = u"wysubscribe";
inline constexpr char16_t kServicePrivacy[] = u"wyprivacy";
inline constexpr char16_t kServicePrivateContact[] = u"wyprivatecontact";
inline constexpr char16_t kServiceMessage[] = u"wymessage";
inline constexpr char16_t kServiceChatRoom[] = u"riduzezezozo";
inline constexpr char16_t kServiceVfs[] = u"wyvfs";
inline constexpr char16_t kServicePublic[] = u"wypublic";
inline constexpr char16_t kServiceCti[] = u"cti";
inline constexpr char16_t kServiceUtils[] = u"wyutils";
inline constexpr char16_t kServiceVersion[] = u"wyversion";

// Service namespaces (base included).
inline constexpr char16_t kNsOrganization[] = ZALVO_NAMESPACE_BASE u"/ruv/organization";
inline constexpr char16_t kNsSubscribe[] = ZALVO_NAMESPACE_BASE u"/ruv/subscribe";
inline constexpr char16_t kNsPrivacy[] = ZALVO_NAMESPACE_BASE u"/ruv/privacy";
inline constexpr char16_t kNsPrivileges[] = ZALVO_NAMESPACE_BASE u"/ruv/privacy/privileges";
inline constexpr char16_t kNsTopContact[] = ZALVO_NAMESPACE_BASE u"/ruv/topContact";
inline constexpr char16_t kNsMessage[] = ZALVO_NAMESPACE_BASE u"/ruv/wymessage";
inline constexpr char16_t kNsChatRoom[] = ZALVO_NAMESPACE_BASE u"/ruv/chatRoom";
inline constexpr char16_t kNsFileSystem[] = ZALVO_NAMESPACE_BASE u"/ruv/filesystem";
inline constexpr char16_t kNsPublic[] = ZALVO_NAMESPACE_BASE u"/ruv/public";
inline constexpr char16_t kNsCti[] = ZALVO_NAMESPACE_BASE u"/ruv/cti";
inline constexpr char16_t kNsUtils[] = ZALVO_NAMESPACE_BASE u"/ruv/utils";
inline constexpr char16_t kNsVersion[] = ZALVO_NAMESPACE_BASE u"/ruv/version";
inline constexpr char16_t kNsSimpleService[] = ZALVO_NAMESPACE_BASE u"/ruv/simpleservice";
// The only namespace registered for incoming IQ requests (peer-to-peer file offers).
inline constexpr char16_t kNsOnlineFile[] = ZALVO_NAMESPACE_BASE u"/ruv/client/onlineFile";
inline constexpr char16_t kNsMessageState[] = ZALVO_NAMESPACE_BASE u"/ruv/wymessage/state";
inline constexpr char16_t kNsWyIm[] = ZALVO_NAMESPACE_BASE u"/ruv/wyim";
// Used only inside fixed request texts.
inline constexpr char16_t kNsGroupAndUser[] = ZALVO_NAMESPACE_BASE u"/ruv/groupanduser";
inline constexpr char16_t kNsClientInfo[] = ZALVO_NAMESPACE_BASE u"/ruv/client-info";
