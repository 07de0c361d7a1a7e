-- Control commands of the schedule service (zalvo_schedule), merged into /devctl.
local schedlib = module:require("zalvo_schedule");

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

return { commands = commands, reset = schedlib.reset };
