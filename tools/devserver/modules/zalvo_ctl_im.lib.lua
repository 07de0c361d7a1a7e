-- Control commands of the message server (mod_zalvo_im), merged into /devctl.
local imlib = module:require("zalvo_im");
local lib = module:require("zalvo_common");

local commands = {};

-- {receipts: "drop", count}: withhold the next count receipts (0: until cleared).
-- {messages: "drop", count}: lose the next count chat messages from users, as a
-- connection that breaks before they reach the server (not archived, delivered or
-- acknowledged).
commands["POST im-rule"] = function(args, ctl)
	local rule;
	if args.messages then
		rule = { messages = args.messages };
	else
		rule = { receipts = args.receipts or "drop" };
	end
	if args.count and args.count > 0 then rule.count = args.count; end
	table.insert(imlib.im.rules, 1, rule);
	return ctl.ok();
end

commands["POST im-rules/clear"] = function(_, ctl)
	for i = #imlib.im.rules, 1, -1 do imlib.im.rules[i] = nil; end
	return ctl.ok();
end

-- The archive: id, from, to, stamp, processed, in arrival order.
commands["GET im-archive"] = function(_, ctl)
	local list = ctl.array();
	for _, e in ipairs(imlib.im.archive) do
		list:push({ id = e.id, from = e.from, to = e.to, stamp = e.stamp, processed = e.processed });
	end
	return ctl.ok({ archive = list });
end

commands["POST im-archive/clear"] = function(_, ctl)
	imlib.reset();
	return ctl.ok();
end

-- {to, hex}: the bytes (hexadecimal text) written as they are to the user's
-- connections, past Prosody's serialiser: what a faulty server would send (bytes that
-- are not UTF-8, NUL, control characters). Answers how many connections got them.
commands["POST im-raw"] = function(args, ctl)
	local bare = lib.user_jid(args.to);
	if not bare or type(args.hex) ~= "string" or #args.hex % 2 ~= 0 then
		return ctl.fail("need to and hex");
	end
	local bytes = args.hex:gsub("%x%x", function(h) return string.char(tonumber(h, 16)); end);
	local count = 0;
	for _, session in ipairs(lib.user_sessions(bare)) do
		if session.conn then
			session.conn:write(bytes);
			count = count + 1;
		end
	end
	return ctl.ok({ delivered = count });
end

return { commands = commands, reset = imlib.reset };
