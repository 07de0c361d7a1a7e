-- Control commands of the top-contact service (zalvo_top), merged into /devctl.
local lib = module:require("zalvo_common");
local toplib = module:require("zalvo_top");

local commands = {};

-- → users[]: user, contacts[], rooms[]
commands["GET top"] = function(_, ctl)
	local users = ctl.array();
	for user, lists in pairs(toplib.get()) do
		local contacts, rooms = ctl.array(), ctl.array();
		for _, jid in ipairs(lists.contacts) do contacts:push(jid); end
		for _, jid in ipairs(lists.rooms) do rooms:push(jid); end
		users:push({ user = user, contacts = contacts, rooms = rooms });
	end
	return ctl.ok({ users = users });
end

-- {user, contacts[], rooms[], push}: replaces the user's lists; with push, the new
-- entries go to the user's connections as an addTopContacts push.
commands["POST top/set"] = function(args, ctl)
	local user = lib.user_jid(args.user or "");
	if not user then return ctl.fail("user wanted"); end
	local lists = toplib.of(user);
	lists.contacts, lists.rooms = {}, {};
	local contacts, rooms = {}, {};
	for _, jid in ipairs(args.contacts or {}) do contacts[#contacts + 1] = lib.user_jid(jid); end
	for _, jid in ipairs(args.rooms or {}) do rooms[#rooms + 1] = tostring(jid); end
	toplib.add(lists.contacts, contacts);
	toplib.add(lists.rooms, rooms);
	local delivered = 0;
	if args.push then delivered = toplib.push(user, "addTopContacts", contacts, rooms); end
	return ctl.ok({ delivered = delivered });
end

return { commands = commands, reset = toplib.reset };
