-- The users' top contacts (common conversations): per user, the contacts and chat
-- rooms pinned as frequent, in the order they were added. Shared by the
-- "wyprivatecontact" service and its control commands.
local st = require "util.stanza";

local lib = module:require("zalvo_common");

local M = {};
M.NS = "/ruv/topContact";
M.service_jid = "wyprivatecontact." .. lib.domain;

function M.get()
	lib.state.top = lib.state.top or {};
	return lib.state.top;
end

function M.reset() lib.state.top = {}; end

-- The user's lists, made when missing.
function M.of(user)
	local all = M.get();
	all[user] = all[user] or { contacts = {}, rooms = {} };
	return all[user];
end

local function index_of(list, jid)
	for i, v in ipairs(list) do if v == jid then return i; end end
	return nil;
end

-- Adds the JIDs not yet listed; removes the JIDs listed.
function M.add(list, jids)
	for _, jid in ipairs(jids) do
		if not index_of(list, jid) then list[#list + 1] = jid; end
	end
end

function M.remove(list, jids)
	for _, jid in ipairs(jids) do
		local i = index_of(list, jid);
		if i then table.remove(list, i); end
	end
end

-- The jid attributes of an element's topContact and topChatRoom children.
function M.read(element)
	local contacts, rooms = {}, {};
	for child in element:childtags("topContact") do contacts[#contacts + 1] = child.attr.jid or ""; end
	for child in element:childtags("topChatRoom") do rooms[#rooms + 1] = child.attr.jid or ""; end
	return contacts, rooms;
end

function M.element(tag, contacts, rooms)
	local el = st.stanza(tag);
	for _, jid in ipairs(contacts) do el:tag("topContact", { jid = jid }):up(); end
	for _, jid in ipairs(rooms) do el:tag("topChatRoom", { jid = jid }):up(); end
	return el;
end

-- The change pushed to every connection of the user.
function M.push(user, tag, contacts, rooms)
	local msg = lib.event_message(user, M.NS, M.element(tag, contacts, rooms), M.service_jid);
	return lib.deliver(user, msg);
end

return M;
