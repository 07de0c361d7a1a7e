-- Service "wysubscribe": presence subscriptions. Subscribing puts the watched user
-- on the subscriber's roster (and the subscriber on the watched user's, "from"), so
-- Prosody itself delivers every later presence change, the unavailable presence of
-- a dropped connection included; the answer lists the presences known now.
-- The top contacts of a user are every other account of the server.
local st = require "util.stanza";
local jid_util = require "util.jid";
local rm = require "core.rostermanager";

local lib = module:require("zalvo_common");
local rooms = module:require("zalvo_rooms");

local handlers = {};

local function add_subscription(roster, contact, direction)
	local item = roster[contact];
	if not item then
		item = { subscription = "none", groups = {} };
		roster[contact] = item;
	end
	local s = item.subscription;
	if s == direction or s == "both" then return false; end
	item.subscription = s == "none" and direction or "both";
	return true;
end

local function is_account(node)
	local accounts = lib.state.accounts;
	return accounts ~= nil and accounts.get(node) ~= nil;
end

local function watch(subscriber, target)
	if subscriber == target then return; end
	local snode, shost = jid_util.split(subscriber);
	local tnode, thost = jid_util.split(target);
	if not snode or not tnode or shost ~= lib.domain or thost ~= lib.domain then return; end
	if not is_account(tnode) then return; end
	local troster = rm.load_roster(tnode, thost);
	if troster and add_subscription(troster, subscriber, "from") then rm.save_roster(tnode, thost, troster); end
	local sroster = rm.load_roster(snode, shost);
	if sroster and add_subscription(sroster, target, "to") then rm.save_roster(snode, shost, sroster); end
end

local function top_contacts(me)
	local list = {};
	local accounts = lib.state.accounts;
	for _, name in ipairs(accounts and accounts.list() or {}) do
		local bare = lib.user_jid(name);
		if bare ~= me then list[#list + 1] = bare; end
	end
	return list;
end

-- The users a request names: user elements (attribute jid or username), chat rooms
-- (their members) and topContacts.
local function targets(payload, me, attribute)
	local list = {};
	for el in payload:childtags() do
		if el.name == "user" and el.attr[attribute] then
			list[#list + 1] = jid_util.bare(el.attr[attribute]);
		elseif el.name == "chatRoom" and el.attr[attribute] then
			local room = rooms.find(el.attr[attribute]);
			if room and rooms.is_member(room, me) then
				for _, member in ipairs(room.members) do list[#list + 1] = member; end
			end
		elseif el.name == "topContacts" then
			for _, bare in ipairs(top_contacts(me)) do list[#list + 1] = bare; end
		end
	end
	return list;
end

local function presences(tag, list)
	local out = st.stanza(tag);
	local seen = {};
	for _, bare in ipairs(list) do
		if not seen[bare] then
			seen[bare] = true;
			for _, session in ipairs(lib.user_sessions(bare)) do
				local pres = session.presence;
				if pres and session.full_jid then
					local show = pres:get_child_text("show");
					out:tag("user", { jid = session.full_jid, show = show ~= "" and show or nil }):up();
				end
			end
		end
	end
	return out;
end

handlers["/ruv/subscribe"] = {
	subscribe = function(ctx)
		local me = jid_util.bare(ctx.stanza.attr.from);
		local list = targets(ctx.payload, me, "jid");
		for _, bare in ipairs(list) do watch(me, bare); end
		return presences("subscribe", list);
	end,

	getPresences = function(ctx)
		local me = jid_util.bare(ctx.stanza.attr.from);
		return presences("getPresences", targets(ctx.payload, me, "username"));
	end,
};

return handlers;
