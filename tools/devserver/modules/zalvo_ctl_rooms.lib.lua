-- Control commands of the chat-room service (zalvo_rooms), merged into /devctl.
local rooms = module:require("zalvo_rooms");
local lib = module:require("zalvo_common");

local commands = {};

local function send(stanza) module:send(stanza); end

-- Every room that is not dissolved: jid, subject, description, owner, admin, members.
commands["GET rooms"] = function(_, ctl)
	local list = ctl.array();
	local state = rooms.get();
	for _, jid in ipairs(state.order) do
		local room = state.rooms[jid];
		if not room.dissolved then
			local summary = rooms.summary(room);
			local members = ctl.array();
			for _, m in ipairs(room.members) do members:push(m); end
			summary.members = members;
			list:push(summary);
		end
	end
	return ctl.ok({ rooms = list });
end

-- {owner, subject, description, members[], count, push}: count rooms (default 1)
-- owned by owner with those members (user names or JIDs); push tells the members.
commands["POST rooms/create"] = function(args, ctl)
	local owner = lib.user_jid(args.owner or "");
	if not owner then return ctl.fail("owner wanted"); end
	local members = { owner };
	for _, m in ipairs(args.members or {}) do members[#members + 1] = lib.user_jid(m); end
	local made = ctl.array();
	for i = 1, math.max(1, tonumber(args.count) or 1) do
		local subject = args.subject or "room";
		if (tonumber(args.count) or 1) > 1 then subject = subject .. " " .. i; end
		local room = rooms.create(nil, { subject = subject, description = args.description,
			owner = owner, admin = owner, members = members });
		if args.push then rooms.push(send, room.members, rooms.create_push(owner, room)); end
		made:push(room.jid);
	end
	return ctl.ok({ rooms = made });
end

return { commands = commands, reset = rooms.reset };
