-- Service "riduzezezozo": the chat-room commands and getById (zalvo_rooms holds the
-- rooms). Commands are answered with an empty result; their effect reaches the
-- members as the service's pushes. What a member may not do is refused with
-- "forbidden" and changes nothing.
local st = require "util.stanza";
local jid_util = require "util.jid";

local lib = module:require("zalvo_common");
local rooms = module:require("zalvo_rooms");
local imlib = module:require("zalvo_im");

local handlers = {};

local function child_text(el, name)
	local c = el and el:get_child(name);
	return c and c:get_text() or "";
end

local function users_of(el)
	local list = {};
	if not el then return list; end
	for user in el:childtags("user") do
		local bare = user.attr.jid and jid_util.bare(user.attr.jid);
		if bare and bare ~= "" then list[#list + 1] = bare; end
	end
	return list;
end

local function flag(el, name, default)
	local text = child_text(el, name);
	if text == "" then return default; end
	return text ~= "false";
end

local function may_manage(room, who)
	return who == room.owner or (room.admin ~= "" and who == room.admin);
end

local function done(tag) return st.stanza(tag); end

local function forbidden(text) return nil, "auth", "forbidden", text; end

handlers[rooms.NS] = {
	createChatRoom = function(ctx)
		local p = ctx.payload;
		local creator = jid_util.bare(ctx.stanza.attr.from);
		local members = { creator };
		for _, user in ipairs(users_of(p:get_child("inviteUsers"))) do members[#members + 1] = user; end
		local room = rooms.create(nil, {
			subject = child_text(p, "subject"), description = child_text(p, "description"),
			owner = creator, admin = child_text(p, "applyAdmin") == "true" and creator or "",
			members = members,
		});
		rooms.push(ctx.send, room.members, rooms.create_push(ctx.stanza.attr.from, room));
		return done("createChatRoom");
	end,

	updateChatRoom = function(ctx)
		local el = ctx.payload:get_child("chatRoom");
		local room = el and rooms.find(el.attr.jid);
		if not room then return nil, "cancel", "item-not-found"; end
		local who = jid_util.bare(ctx.stanza.attr.from);
		if not rooms.is_member(room, who) then return forbidden("not a member"); end
		local manager = may_manage(room, who);
		local invite = users_of(el:get_child("inviteUsers"));
		local remove = users_of(el:get_child("removeUsers"));
		if #remove > 0 and not manager then return forbidden("only the owner removes members"); end
		if #invite > 0 and not manager and not room.invite then return forbidden("invitations are off"); end
		local subject, description = child_text(el, "subject"), child_text(el, "description");
		local privileges = el:get_child("privileges");
		if not manager and (subject ~= room.subject or description ~= room.description
			or flag(privileges, "isMemberInviteEnabled", room.invite) ~= room.invite
			or flag(privileges, "isMemberExitEnabled", room.exit) ~= room.exit) then
			return forbidden("only the owner changes the room");
		end
		room.subject, room.description = subject, description;
		room.invite = flag(privileges, "isMemberInviteEnabled", room.invite);
		room.exit = flag(privileges, "isMemberExitEnabled", room.exit);
		local removed, invited = {}, {};
		for _, user in ipairs(remove) do
			if user ~= room.owner and rooms.remove_member(room, user) then removed[#removed + 1] = user; end
		end
		for _, user in ipairs(invite) do
			if not rooms.is_member(room, user) then
				room.members[#room.members + 1] = user;
				invited[#invited + 1] = user;
			end
		end
		rooms.touch(room);
		local operator = ctx.stanza.attr.from;
		local stay = {};
		for _, member in ipairs(room.members) do
			local new = false;
			for _, user in ipairs(invited) do if user == member then new = true; end end
			if not new then stay[#stay + 1] = member; end
		end
		rooms.push(ctx.send, stay, rooms.update_push(operator, room, invited, removed));
		rooms.push(ctx.send, invited, rooms.create_push(operator, room));
		rooms.push(ctx.send, removed, rooms.remove_push(operator, room));
		return done("updateChatRoom");
	end,

	exitChatRoom = function(ctx)
		local el = ctx.payload:get_child("chatRoom");
		local room = el and rooms.find(el.attr.jid);
		if not room then return nil, "cancel", "item-not-found"; end
		local who = jid_util.bare(ctx.stanza.attr.from);
		if not rooms.is_member(room, who) then return forbidden("not a member"); end
		if not room.exit and not may_manage(room, who) then return forbidden("leaving is off"); end
		local before = { table.unpack(room.members) };
		rooms.remove_member(room, who);
		rooms.touch(room);
		rooms.push(ctx.send, before, rooms.event_push("exitChatRoom", ctx.stanza.attr.from, room));
		return done("exitChatRoom");
	end,

	delChatRoom = function(ctx)
		local el = ctx.payload:get_child("chatRoom");
		local room = el and rooms.find(el.attr.jid);
		if not room then return nil, "cancel", "item-not-found"; end
		local who = jid_util.bare(ctx.stanza.attr.from);
		if not may_manage(room, who) then return forbidden("only the owner dissolves the room"); end
		rooms.touch(room);
		room.dissolved = true;
		rooms.push(ctx.send, room.members, rooms.event_push("delChatRoom", ctx.stanza.attr.from, room));
		return done("delChatRoom");
	end,

	applyAdmin = function(ctx)
		local el = ctx.payload:get_child("chatRoom");
		local room = el and rooms.find(el.attr.jid);
		if not room then return nil, "cancel", "item-not-found"; end
		local who = jid_util.bare(ctx.stanza.attr.from);
		if not rooms.is_member(room, who) then return forbidden("not a member"); end
		if room.admin ~= "" and room.admin ~= who then return forbidden("the room has an administrator"); end
		room.admin = who;
		rooms.touch(room);
		rooms.push(ctx.send, room.members, rooms.admin_push("applyAdmin", ctx.stanza.attr.from, room));
		return done("applyAdmin");
	end,

	giveUpAdmin = function(ctx)
		local el = ctx.payload:get_child("chatRoom");
		local room = el and rooms.find(el.attr.jid);
		if not room then return nil, "cancel", "item-not-found"; end
		local who = jid_util.bare(ctx.stanza.attr.from);
		if room.admin ~= who then return forbidden("not the administrator"); end
		room.admin = "";
		rooms.touch(room);
		rooms.push(ctx.send, room.members, rooms.admin_push("giveUpAdmin", ctx.stanza.attr.from, room));
		return done("giveUpAdmin");
	end,

	-- Full records of rooms changed since the client's time stamp, bare elements of
	-- unchanged ones; rooms the asker is not in are left out.
	getById = function(ctx)
		local who = jid_util.bare(ctx.stanza.attr.from);
		local out = st.stanza("getById");
		for el in ctx.payload:childtags("chatRoom") do
			local room = rooms.find(el.attr.jid);
			if room and rooms.is_member(room, who) then
				local since = imlib.parse_ms(child_text(el, "localTimestamp")) or 0;
				if room.modified_ms > since then
					out:add_child(rooms.room_element(room));
				else
					out:tag("chatRoom", { jid = room.jid }):up();
				end
			end
		end
		return out;
	end,
};

-- Shared files of the rooms (zalvo_vfs keeps them): offered to the members once
-- they are in the store.
do
	local vfslib = module:require("zalvo_vfs");
	local vfs = vfslib.vfs;

	local function shared_of(room_jid)
		local list = {};
		for _, f in pairs(vfs.shared) do
			if f.ready and f.room == room_jid then list[#list + 1] = f; end
		end
		table.sort(list, function(a, b) return a.created < b.created or (a.created == b.created and a.id < b.id); end);
		return list;
	end

	local function member_room(ctx, el)
		local room = el and rooms.find(el.attr.jid);
		if not room or not rooms.is_member(room, jid_util.bare(ctx.stanza.attr.from)) then return nil; end
		return room;
	end

	local h = handlers[rooms.NS];

	h.applySendChatRoomShared = function(ctx)
		local p = ctx.payload;
		local f = p:get_child("file");
		local room = member_room(ctx, p:get_child("chatRoom"));
		if not f or not room then return forbidden("not a member"); end
		local file_id = require "util.id".medium():gsub("[^%w_%-]", "x");
		local rec = { id = file_id, name = f.attr.name or "", size = tonumber(f.attr.size) or 0,
			digest = f.attr.digest or "", uploader = ctx.stanza.attr.from, room = room.jid,
			created = lib.now_ms(), downloads = 0 };
		vfs.shared[file_id] = rec;
		local known = vfslib.known_digest(rec.digest);
		if known then
			rec.stored = known;
			vfslib.shared_ready(ctx.send, rec);
			return st.stanza("applySendChatRoomShared", { isNeedUpload = "false" })
				:add_child(vfslib.shared_element(rec));
		end
		local upload_id, url = vfslib.new_upload("shared", { file = file_id, name = rec.name,
			size = rec.size, digest = rec.digest, type = "chatRoomShared" });
		rec.stored = upload_id;
		return st.stanza("applySendChatRoomShared"):tag("file", { id = file_id }):up()
			:text_tag("uploadURL", url);
	end;

	h.getChatRoomShared = function(ctx)
		local p = ctx.payload;
		local room = member_room(ctx, p:get_child("chatRoom"));
		if not room then return forbidden("not a member"); end
		local list = shared_of(room.jid);
		local first = (tonumber(child_text(p, "startIndex")) or 0) + 1;
		local max = tonumber(child_text(p, "maxNumber")) or 1000;
		local el = st.stanza("getChatRoomShared"):tag("chatRoom", { jid = room.jid }):up();
		for i = first, math.min(#list, first + max - 1) do el:add_child(vfslib.shared_element(list[i])); end
		return el;
	end;

	h.getOwnChatRoomShared = function(ctx)
		local me = jid_util.bare(ctx.stanza.attr.from);
		local el = st.stanza("getOwnChatRoomShared");
		for _, room in pairs(rooms.get().rooms) do
			if not room.dissolved and rooms.is_member(room, me) then
				local list = shared_of(room.jid);
				if #list > 0 then
					local r = st.stanza("chatRoom", { jid = room.jid });
					for _, f in ipairs(list) do r:add_child(vfslib.shared_element(f)); end
					el:add_child(r);
				end
			end
		end
		return el;
	end;

	h.getChatRoomSharedCount = function(ctx)
		local room = member_room(ctx, ctx.payload:get_child("chatRoom"));
		if not room then return forbidden("not a member"); end
		return st.stanza("getChatRoomSharedCount"):text_tag("count", tostring(#shared_of(room.jid)));
	end;

	h.downloadedChatRoomShared = function(ctx)
		local el = ctx.payload:get_child("chatRoomShared");
		local f = el and vfs.shared[el.attr.id];
		if not f then return nil, "cancel", "item-not-found"; end
		f.downloads = (f.downloads or 0) + 1;
		return st.stanza("downloadedChatRoomShared"):tag("chatRoomShared",
			{ id = f.id, downloadCount = tostring(f.downloads) }):up();
	end;
end

return handlers;
