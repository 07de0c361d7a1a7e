-- The chat-room service's memory, shared by the room service (IQs and the relay of
-- room messages, zalvo_svc_riduzezezozo / zalvo_msg_riduzezezozo) and the control
-- channel: every room with its subject, rights, owner, administrator and members,
-- and the pushes that tell the members what changed.
local st = require "util.stanza";
local jid_util = require "util.jid";

local lib = module:require("zalvo_common");
local state = lib.state;

local M = {};

M.NS = "/ruv/chatRoom";
M.service_jid = "riduzezezozo." .. lib.domain;

local function new_state()
	return { rooms = {}, order = {}, counter = 0 };
end

-- A room: { jid, subject, description, owner, admin, invite, exit, members = {bare...},
-- created_ms, modified_ms, dissolved }
local function seed(rooms)
	local accounts = state.accounts and state.accounts.list() or {};
	if #accounts == 0 then return; end
	local members = {};
	for _, name in ipairs(accounts) do members[#members + 1] = lib.user_jid(name); end
	M.create(rooms, {
		node = "dev", subject = "开发群", description = "Zalvo 开发 seed room",
		owner = members[1], admin = members[1], members = members,
	});
end

function M.get()
	if not state.rooms then
		state.rooms = new_state();
		seed(state.rooms);
	end
	return state.rooms;
end

function M.reset()
	state.rooms = nil;
end

-- Modification times only move forward, so that a client's stored time stamp
-- (written with .999 milliseconds) is older than any later change.
local function touch(room)
	local now = lib.now_ms();
	if now <= (room.modified_ms or 0) + 1000 then now = (room.modified_ms or 0) + 1000; end
	room.modified_ms = now;
end
M.touch = touch;

function M.create(rooms, args)
	rooms = rooms or M.get();
	rooms.counter = rooms.counter + 1;
	local node = args.node or string.format("g%d%03d", os.time(), rooms.counter);
	local room_jid = node .. "@" .. M.service_jid;
	local room = {
		jid = room_jid, subject = args.subject or "", description = args.description or "",
		owner = args.owner, admin = args.admin or "", invite = args.invite ~= false,
		exit = args.exit ~= false, members = {}, created_ms = lib.now_ms(),
	};
	room.modified_ms = room.created_ms;
	local seen = {};
	for _, member in ipairs(args.members or {}) do
		if not seen[member] then
			seen[member] = true;
			room.members[#room.members + 1] = member;
		end
	end
	rooms.rooms[room_jid] = room;
	rooms.order[#rooms.order + 1] = room_jid;
	return room;
end

function M.find(room_jid)
	local room = room_jid and M.get().rooms[jid_util.bare(room_jid)];
	if room and not room.dissolved then return room; end
end

function M.is_member(room, bare)
	for _, member in ipairs(room.members) do
		if member == bare then return true; end
	end
	return false;
end

function M.remove_member(room, bare)
	for i, member in ipairs(room.members) do
		if member == bare then
			table.remove(room.members, i);
			if room.admin == bare then room.admin = ""; end
			return true;
		end
	end
	return false;
end

local function flag(on) return on and "true" or "false"; end

local function privileges(room)
	return st.stanza("privileges")
		:text_tag("isMemberInviteEnabled", flag(room.invite))
		:text_tag("isMemberExitEnabled", flag(room.exit));
end

-- The full record.
function M.room_element(room)
	local el = st.stanza("chatRoom", { jid = room.jid })
		:text_tag("subject", room.subject)
		:text_tag("description", room.description)
		:text_tag("creationDate", lib.utc_text(room.created_ms))
		:text_tag("modificationDate", lib.utc_text(room.modified_ms))
		:add_child(privileges(room))
		:tag("users");
	for _, member in ipairs(room.members) do
		el:tag("user", { jid = member, role = member == room.admin and "admin" or "member" }):up();
	end
	return el:up();
end

local function stamped(room)
	return st.stanza("chatRoom", { jid = room.jid })
		:text_tag("modificationDate", lib.utc_text(room.modified_ms));
end

-- Sends one push to each JID in the list; routed, so a member who is away gets it
-- at the next login.
function M.push(send, to_list, payload)
	for _, to in ipairs(to_list) do
		local msg = lib.event_message(to, M.NS, st.clone(payload), M.service_jid);
		send(msg);
	end
end

function M.create_push(operator, room)
	return st.stanza("createChatRoom"):tag("operator", { jid = operator }):up()
		:add_child(M.room_element(room));
end

function M.update_push(operator, room, invited, removed)
	local el = st.stanza("updateChatRoom"):tag("operator", { jid = operator }):up()
		:tag("chatRoom", { jid = room.jid })
		:text_tag("subject", room.subject)
		:text_tag("description", room.description)
		:text_tag("modificationDate", lib.utc_text(room.modified_ms))
		:add_child(privileges(room))
		:tag("inviteUsers");
	for _, user in ipairs(invited) do el:tag("user", { jid = user }):up(); end
	el:up():tag("removeUsers");
	for _, user in ipairs(removed) do el:tag("user", { jid = user }):up(); end
	return el:up():up();
end

function M.remove_push(operator, room)
	return st.stanza("removeChatRoom"):tag("operator", { jid = operator }):up()
		:tag("chatRoom", { jid = room.jid }):up();
end

function M.event_push(tag, operator, room)
	return st.stanza(tag):tag("operator", { jid = operator }):up():add_child(stamped(room));
end

function M.admin_push(tag, operator, room)
	return st.stanza(tag):tag("operator", { jid = operator }):up()
		:add_child(stamped(room):add_child(privileges(room)));
end

function M.summary(room)
	return { jid = room.jid, subject = room.subject, description = room.description,
		owner = room.owner, admin = room.admin, members = room.members,
		invite = room.invite, exit = room.exit };
end

return M;
