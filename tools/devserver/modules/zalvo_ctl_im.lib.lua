-- Control commands of the message server (mod_zalvo_im), merged into /devctl.
local imlib = module:require("zalvo_im");

local commands = {};

-- {receipts: "drop", count}: withhold the next count receipts (0: until cleared).
commands["POST im-rule"] = function(args, ctl)
	local rule = { receipts = args.receipts or "drop" };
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

return { commands = commands, reset = imlib.reset };
