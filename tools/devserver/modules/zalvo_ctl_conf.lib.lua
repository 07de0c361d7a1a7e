-- Control commands of the conference service (zalvo_conf), merged into /devctl.
local conflib = module:require("zalvo_conf");

local commands = {};

-- Every conference: serial, id, subject, chairman, state and its members.
commands["GET conferences"] = function(_, ctl)
	local list = ctl.array();
	local c = conflib.get();
	for _, serial in ipairs(c.order) do
		local conf = c.by_serial[serial];
		local members = ctl.array();
		for _, m in ipairs(conf.members) do
			members:push({ id = m.id, callNumber = m.callNumber, sipAccount = m.sipAccount,
				name = m.name, role = m.role, state = m.state, jid = m.jid or "" });
		end
		list:push({ serial = conf.serial, id = conf.id, subject = conf.subject,
			chairman = conf.chairman, state = conf.state, members = members });
	end
	return ctl.ok({ conferences = list });
end

-- {serial or conference, number, state}: what the bridge saw of a member's call
-- (3 answered, 1 hung up or not reached). The bridge reports here; tests without
-- SIP play the bridge with it.
commands["POST conf/member-state"] = function(args, ctl)
	local conf = args.serial and conflib.find(args.serial) or conflib.find_by_id(args.conference or "");
	if not conf then return ctl.fail("no such conference"); end
	local new_state = tonumber(args.state);
	if new_state ~= 1 and new_state ~= 3 then return ctl.fail("state 1 or 3"); end
	local m = conflib.report(conf, tostring(args.number or ""), new_state);
	if not m then return ctl.fail("no such member"); end
	return ctl.ok({ member = m.id });
end

return { commands = commands, reset = conflib.reset };
