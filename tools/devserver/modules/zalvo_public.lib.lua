-- The public-account service's memory, shared by the service (zalvo_svc_wypublic)
-- and the control channel: the accounts, who follows each and the pushes and
-- broadcasts to the followers.
local st = require "util.stanza";

local lib = module:require("zalvo_common");
local state = lib.state;

local M = {};

M.NS = "/ruv/public";
M.service_jid = "wypublic." .. lib.domain;

-- Pictures are served beside the members' ones (mod_zalvo_org).
function M.http_base()
	return module:require("zalvo_org").http_base();
end

function M.account_jid(name)
	if name:find("@", 1, true) then return name; end
	return name .. "@" .. M.service_jid;
end

-- Seed: a system notice account and the customer service, which every account
-- follows, and a news account nobody follows yet. Only the customer service takes
-- messages; the first account serves it (answers the consultations).
local SEED = {
	{ node = "notice", name = "通知公告", type = "system", description = "公司通知", follow = true,
		picture = true },
	{ node = "service", name = "Service desk", type = "company", description = "IT 服务台",
		follow = true, interactive = true, served = true },
	{ node = "news", name = "新闻", type = "company", description = "公司新闻", follow = false },
};

local function seed()
	local pub = { accounts = {}, order = {}, followers = {}, consults = {} };
	local everyone = {};
	for _, name in ipairs(state.accounts and state.accounts.list() or {}) do
		everyone[#everyone + 1] = lib.user_jid(name);
	end
	local now = lib.now_ms();
	local first = everyone[1];
	for _, a in ipairs(SEED) do
		local account = { jid = M.account_jid(a.node), name = a.name, type = a.type,
			description = a.description, interactive = a.interactive == true,
			icon = a.picture and (M.http_base() .. "avatar/" .. a.node .. ".png") or "",
			admins = {}, support = {}, created_ms = now, modified_ms = now };
		if a.served and first then account.support[1] = first; end
		pub.accounts[account.jid] = account;
		pub.order[#pub.order + 1] = account.jid;
		pub.followers[account.jid] = {};
		if a.follow then
			for _, user in ipairs(everyone) do pub.followers[account.jid][user] = true; end
		end
	end
	return pub;
end

function M.get()
	if not state.public then state.public = seed(); end
	return state.public;
end

function M.reset() state.public = nil; end

function M.find(jid) return M.get().accounts[jid]; end

function M.account_element(account)
	local el = st.stanza("publicAccount", { jid = account.jid })
		:text_tag("name", account.name)
		:text_tag("icon", account.icon)
		:text_tag("description", account.description)
		:text_tag("type", account.type)
		:text_tag("isInteractive", account.interactive and "true" or "false")
		:text_tag("isPresenceEnabled", "false")
		:text_tag("creationDate", lib.utc_text(account.created_ms))
		:text_tag("modificationDate", lib.utc_text(account.modified_ms));
	for _, admin in ipairs(account.admins) do el:text_tag("admin", admin); end
	for _, s in ipairs(account.support) do el:text_tag("supportAssociate", s); end
	return el;
end

-- Accounts the user sees: those followed, administered or served.
function M.visible(user)
	local pub, list = M.get(), {};
	for _, jid in ipairs(pub.order) do
		local account = pub.accounts[jid];
		local sees = pub.followers[jid] and pub.followers[jid][user];
		for _, a in ipairs(account.admins) do if a == user then sees = true; end end
		for _, a in ipairs(account.support) do if a == user then sees = true; end end
		if sees then list[#list + 1] = account; end
	end
	return list;
end

function M.serves(account, user)
	for _, a in ipairs(account.support) do if a == user then return true; end end
	for _, a in ipairs(account.admins) do if a == user then return true; end end
	return false;
end

function M.follows(account, user)
	local followers = M.get().followers[account.jid];
	return (followers and followers[user]) or M.serves(account, user);
end

-- The staff member who answers the visitor: the one who answered before while still
-- serving, else the first support member (then administrator) online, else the first
-- one; never the visitor. Nil when no one else serves the account.
function M.staff_for(account, visitor)
	local pub = M.get();
	local by_visitor = pub.consults[account.jid] or {};
	pub.consults[account.jid] = by_visitor;
	local kept = by_visitor[visitor];
	if kept and kept ~= visitor and M.serves(account, kept) then return kept; end
	local candidates = {};
	for _, list in ipairs({ account.support, account.admins }) do
		for _, user in ipairs(list) do
			if user ~= visitor then candidates[#candidates + 1] = user; end
		end
	end
	local chosen = candidates[1];
	for _, user in ipairs(candidates) do
		if #lib.user_sessions(user) > 0 then chosen = user; break; end
	end
	by_visitor[visitor] = chosen;
	return chosen;
end

function M.push(send, to, payload)
	send(lib.event_message(to, M.NS, payload, M.service_jid));
end

-- A text broadcast to every follower: a chat message from the account.
function M.broadcast_message(account, to, text, message_id)
	return st.message({ type = "chat", from = account.jid, to = to, id = message_id })
		:text_tag("body", text)
		:tag("wyEvent", { xmlns = lib.ns(M.NS) })
			:tag("pushMessage", { type = "text" }):text_tag("content", text):up()
		:up();
end

return M;
