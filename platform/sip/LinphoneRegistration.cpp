// The agent's account: its settings and its registration.
#include <linphone/core.h>

#include <cctype>

#include "platform/sip/LinphoneUA.h"
#include "platform/sip/LinphoneUAParts.h"

namespace WY {

// Lowers the scheme alone: "SIP:Bob@Host" becomes "sip:Bob@Host". Text without that prefix,
// "sips:" included, comes back unchanged.
std::string NormalizeScheme(std::string uri) {
  if (uri.size() >= 4) {
    std::string scheme = uri.substr(0, 4);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "sip:") uri.replace(0, 4, "sip:");
  }
  return uri;
}

// Stores the settings without contacting the server; ActiveAccount registers with them. Adding
// again replaces the account object, so a pointer obtained earlier from Account is no longer
// valid.
UAStatus LinphoneUA::AddAccount(int account, const char* server, const char* user,
                                const char* password) {
  if (account != 0 || !server || !*server || !user || !*user) return -1;
  return Run([&]() -> UAStatus {
    server_ = server;
    user_ = user;
    password_ = password ? password : "";
    account_ = std::make_unique<VmtSipAcc>();
    return 0;
  });
}

// The pointer is borrowed and lasts until the next AddAccount or DelAccount. It is null when no
// account has been added.
VmtSipAcc* LinphoneUA::Account(int account) {
  if (account != 0) return nullptr;
  VmtSipAcc* out = nullptr;
  Run([&]() -> UAStatus {
    out = account_.get();
    return 0;
  });
  return out;
}

// Can be called again to apply changed settings: the former proxy configuration and credentials
// are taken out of the core first, then built anew from the stored values.
UAStatus LinphoneUA::ActiveAccount(int account) {
  if (account != 0) return -1;
  return Run([&]() -> UAStatus {
    if (!core_ || !account_) return -1;
    if (proxy_) {
      linphone_core_remove_proxy_config(core_, proxy_);
      linphone_proxy_config_unref(proxy_);
      proxy_ = nullptr;
    }
    if (auth_) {
      linphone_core_remove_auth_info(core_, auth_);
      linphone_auth_info_unref(auth_);
    }
    auth_ = linphone_factory_create_auth_info(linphone_factory_get(), user_.c_str(), nullptr,
                                              password_.c_str(), nullptr, nullptr, nullptr);
    // The credentials are in the core before the proxy configuration is added, ready for the
    // server's challenge to the registration.
    linphone_core_add_auth_info(core_, auth_);

    proxy_ = linphone_core_create_proxy_config(core_);
    const std::string identity = "sip:" + user_ + "@" + server_;
    LinphoneAddress* address = linphone_core_create_address(core_, identity.c_str());
    if (!address) return -1;
    linphone_proxy_config_set_identity_address(proxy_, address);
    linphone_address_unref(address);
    std::string proxy = NormalizeScheme(account_->OutboundProxy());
    if (proxy.empty()) proxy = "sip:" + server_;
    // SIP is heard only on the address that reaches the proxy, and only from the
    // proxy, the server and the account's further peers.
    Listen(LocalAddressTowards(proxy));
    // Cleared first, so that peers of an earlier proxy are no longer accepted. The proxy is added
    // before its transport is appended: with server_ "pbx.local", no outbound proxy and TCP, the
    // peer is "sip:pbx.local" and the server address becomes "sip:pbx.local;transport=tcp".
    peers_.Clear();
    peers_.Add(proxy);
    peers_.Add(server_);
    for (const std::string& peer : account_->Peers()) peers_.Add(peer);
    const char* transport = cfg_.Transport() == kTransportTcp   ? ";transport=tcp"
                            : cfg_.Transport() == kTransportTls ? ";transport=tls"
                                                                : "";
    proxy += transport;
    linphone_proxy_config_set_server_addr(proxy_, proxy.c_str());
    LinphoneAddress* route = linphone_core_create_address(core_, proxy.c_str());
    if (route) {
      bctbx_list_t* routes = bctbx_list_append(nullptr, route);
      linphone_proxy_config_set_routes(proxy_, routes);
      bctbx_list_free(routes);
      linphone_address_unref(route);
    }
    linphone_proxy_config_set_expires(proxy_, account_->RegExpires());
    linphone_proxy_config_enable_register(proxy_, TRUE);
    // Comes after identity, route and expiry are set, because adding the configuration puts it to
    // use and starts registering.
    if (linphone_core_add_proxy_config(core_, proxy_) != 0) return -1;
    linphone_core_set_default_proxy_config(core_, proxy_);
    return 0;
  });
}

UAStatus LinphoneUA::DelAccount(int account) {
  if (account != 0) return -1;
  return Run([&]() -> UAStatus {
    if (!core_) return -1;
    if (proxy_) {
      // Turning registration off between edit and done makes the stack apply the change, and so
      // unregister, while the configuration is still in the core.
      linphone_proxy_config_edit(proxy_);
      linphone_proxy_config_enable_register(proxy_, FALSE);
      linphone_proxy_config_done(proxy_);
      linphone_core_remove_proxy_config(core_, proxy_);
      linphone_proxy_config_unref(proxy_);
      proxy_ = nullptr;
    }
    if (auth_) {
      linphone_core_remove_auth_info(core_, auth_);
      linphone_auth_info_unref(auth_);
      auth_ = nullptr;
    }
    account_.reset();
    peers_.Clear();
    return 0;
  });
}

void LinphoneUA::OnRegistration(LinphoneProxyConfig* config, int stateValue) {
  // Late reports about a configuration that ActiveAccount replaced or DelAccount removed are
  // ignored.
  if (config != proxy_) return;
  const auto state = static_cast<LinphoneRegistrationState>(stateValue);
  int code = 0;
  if (state == LinphoneRegistrationOk) {
    code = 200;
  } else if (state == LinphoneRegistrationFailed) {
    const LinphoneErrorInfo* info = linphone_proxy_config_get_error_info(config);
    code = info ? linphone_error_info_get_protocol_code(info) : 0;
    if (code == 0) code = 503;  // no answer from the server
  } else {
    // Progress and cleared states are not passed on; the listener hears 200 or a failure code such
    // as 403.
    return;
  }
  if (VmtSipUaListener* listener = Listener()) listener->OnRegisterAck(code);
}

}  // namespace WY
