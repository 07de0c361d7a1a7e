-- Control commands of the public-account service (zalvo_public), merged into /devctl:
-- what the service's administrators do (followers, broadcasts, account changes).
local st = require "util.stanza";
local id = require "util.id";

local lib = module:require("zalvo_common");
local publib = module:require("zalvo_public");
local imlib = module:require("zalvo_im");

local commands = {};

local function send(stanza) module:send(stanza); end

local function account_of(args, ctl)
	local account = args.account and publib.find(publib.account_jid(args.account));
	if not account then return nil, ctl.fail("no such account"); end
	return account;
end

commands["GET public"] = function(_, ctl)
	local list = ctl.array();
	local pub = publib.get();
	for _, jid in ipairs(pub.order) do
		local followers = ctl.array();
		for user in pairs(pub.followers[jid] or {}) do followers:push(user); end
		local support = ctl.array();
		for _, user in ipairs(pub.accounts[jid].support) do support:push(user); end
		list:push({ jid = jid, name = pub.accounts[jid].name, type = pub.accounts[jid].type,
			followers = followers, support = support, interactive = pub.accounts[jid].interactive });
	end
	return ctl.ok({ accounts = list });
end

-- {user, account}: the user follows the account and is told with createPublicAccount.
commands["POST public/subscribe"] = function(args, ctl)
	local account, err = account_of(args, ctl);
	if not account then return err; end
	local user = lib.user_jid(args.user or "");
	if not user then return ctl.fail("user wanted"); end
	publib.get().followers[account.jid][user] = true;
	publib.push(send, user, st.stanza("createPublicAccount"):add_child(publib.account_element(account)));
	return ctl.ok();
end

-- {user, account}: the user no longer follows; told with delPublicAccount.
commands["POST public/unsubscribe"] = function(args, ctl)
	local account, err = account_of(args, ctl);
	if not account then return err; end
	local user = lib.user_jid(args.user or "");
	if not user then return ctl.fail("user wanted"); end
	publib.get().followers[account.jid][user] = nil;
	publib.push(send, user, st.stanza("delPublicAccount"):tag("publicAccount", { jid = account.jid }):up());
	return ctl.ok();
end

-- {account, text}: a text broadcast to every follower → delivered (followers).
commands["POST public/broadcast"] = function(args, ctl)
	local account, err = account_of(args, ctl);
	if not account then return err; end
	local stamp, ms = imlib.server_time();
	local count = 0;
	for user in pairs(publib.get().followers[account.jid] or {}) do
		local message_id = id.medium();
		local msg = publib.broadcast_message(account, user, args.text or "", message_id)
			:tag("delay", { xmlns = "urn:xmpp:delay", from = lib.domain, stamp = stamp }):up();
		imlib.append({ id = message_id, from = account.jid, to = user, ms = ms, stamp = stamp,
			processed = false, stanza = st.clone(msg) });
		send(msg);
		count = count + 1;
	end
	return ctl.ok({ delivered = count });
end

-- {account, name, icon, description, interactive, admin, support}: changes the account and
-- pushes updatePublicAccount (and asAdmin / loseAdmin) to the followers.
commands["POST public/update"] = function(args, ctl)
	local account, err = account_of(args, ctl);
	if not account then return err; end
	for _, key in ipairs({ "name", "icon", "description" }) do
		if args[key] ~= nil then account[key] = tostring(args[key]); end
	end
	-- {interactive}: whether the account takes messages (consultations).
	if args.interactive ~= nil then account.interactive = args.interactive == true; end
	account.modified_ms = lib.now_ms();
	local pub = publib.get();
	for user in pairs(pub.followers[account.jid] or {}) do
		publib.push(send, user, st.stanza("updatePublicAccount"):add_child(publib.account_element(account)));
	end
	local admin = args.admin and lib.user_jid(args.admin);
	if admin then
		account.admins[#account.admins + 1] = admin;
		publib.push(send, admin, st.stanza("asAdmin"):tag("publicAccount", { jid = account.jid }):up());
	end
	-- {support}: a member who serves the account (may search its subscribers).
	local support = args.support and lib.user_jid(args.support);
	if support then
		local known = false;
		for _, s in ipairs(account.support) do if s == support then known = true; end end
		if not known then account.support[#account.support + 1] = support; end
		publib.push(send, support,
			st.stanza("asSupportAssociate"):tag("publicAccount", { jid = account.jid }):up());
	end
	return ctl.ok();
end

return { commands = commands, reset = publib.reset };
