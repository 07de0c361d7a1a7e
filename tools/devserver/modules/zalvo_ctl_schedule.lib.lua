-- Control commands of the schedule service (zalvo_schedule), merged into /devctl.
local schedlib = module:require("zalvo_schedule");
local lib = module:require("zalvo_common");

local commands = {};

-- → schedules[]: id, creator, time, content, receivers[], remind{user: {type, before}}
commands["GET schedules"] = function(_, ctl)
	local list = ctl.array();
	local ids = {};
	for id in pairs(schedlib.get().items) do ids[#ids + 1] = id; end
	table.sort(ids);
	for _, id in ipairs(ids) do
		local item = schedlib.get().items[id];
		local receivers = ctl.array();
		for _, r in ipairs(item.receivers) do receivers:push(r); end
		local remind = {};
		for user, r in pairs(item.remind) do remind[user] = { type = r.type, before = r.before }; end
		list:push({
			id = item.id, creator = item.creator, time = item.time, content = item.content,
			receivers = receivers, remind = remind,
		});
	end
	return ctl.ok({ schedules = list });
end

-- {creator, receivers[], time, content, count (1), push (true)}: creates count
-- schedules as the creator's addSchedule would and pushes them to the receivers'
-- connections unless push is false. → ids[] (the first and last when more than
-- 100), count.
commands["POST schedules"] = function(args, ctl)
	local creator = lib.user_jid(args.creator);
	local time = math.tointeger(tonumber(args.time));
	local count = math.tointeger(tonumber(args.count or 1));
	if not creator or not time or not count or count < 1 then
		return ctl.fail("need creator, time and a count of at least 1");
	end
	local receivers = {};
	for _, r in ipairs(args.receivers or {}) do
		local jid = lib.user_jid(r);
		if jid then receivers[#receivers + 1] = jid; end
	end
	if #receivers == 0 then return ctl.fail("need receivers"); end
	local all = schedlib.get();
	local ids = ctl.array();
	for i = 1, count do
		local content = tostring(args.content or "");
		local item = {
			id = string.format("%012d", all.next), creator = creator, time = time,
			content = content, receivers = receivers, remind = {},
		};
		all.next = all.next + 1;
		schedlib.add(item);
		if count <= 100 or i == 1 or i == count then ids:push(item.id); end
		if args.push ~= false then schedlib.push(receivers, "addSchedule", item); end
	end
	return ctl.ok({ ids = ids, count = count });
end

return { commands = commands, reset = schedlib.reset };
