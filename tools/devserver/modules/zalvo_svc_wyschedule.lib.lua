-- Service "wyschedule": schedules of the users (zalvo_schedule holds them).
-- addSchedule creates one for its receivers and pushes it to them; getSchedule and
-- queryMonth read what the user may see; updateRemind sets the user's own reminder;
-- updateSchedule and deleteSchedule are the creator's alone.
local jid_util = require "util.jid";
local st = require "util.stanza";

local schedlib = module:require("zalvo_schedule");

local function me(ctx) return jid_util.bare(ctx.stanza.attr.from); end

local function later(fn) module:add_timer(0, fn); end

local function answer(tag, item, user)
	return st.stanza(tag):add_child(schedlib.element(item, user));
end

-- The schedule the user may see, or nil and the error to answer.
local function visible_item(ctx)
	local item = schedlib.get().items[ctx.payload.attr.id or ""];
	if not item or not schedlib.visible(item, me(ctx)) then
		return nil, "cancel", "item-not-found";
	end
	return item;
end

-- A month's answer of more schedules than this is written a slice at a time, each
-- slice on its own turn of the server's loop and within a budget of the server's time,
-- so other stanzas are routed meanwhile whatever the load; it still goes out as one
-- answer.
local SLICE = 1000;
local BUDGET = 0.01;  -- seconds of processor time a turn

local function answer_in_slices(ctx, user, ids)
	local reply = st.reply(ctx.stanza);
	if ctx.wrapped then reply:tag("wyExtension", { xmlns = ctx.xmlns }); end
	reply:tag("queryMonth");
	local head, tail = tostring(reply):match("^(.*)<queryMonth/>(.*)$");
	local parts = { head, "<queryMonth>" };
	local to = reply.attr.to;
	local pos = 1;
	local function step()
		local items = schedlib.get().items;
		local started = os.clock();
		while pos <= #ids do
			local item = items[ids[pos]];
			if item then parts[#parts + 1] = schedlib.element_text(item, user); end
			pos = pos + 1;
			if pos % 100 == 0 and os.clock() - started > BUDGET then break; end
		end
		if pos <= #ids then
			later(step);
			return;
		end
		parts[#parts + 1] = "</queryMonth>";
		parts[#parts + 1] = tail;
		local session = to and prosody.full_sessions[to];
		if session then session.send(table.concat(parts)); end
	end
	later(step);
end

local handlers = {};

handlers[schedlib.NS] = {
	addSchedule = function(ctx)
		local fields, why = schedlib.read(ctx.payload:get_child("schedule"));
		if not fields then return nil, "modify", "bad-request", why; end
		local all = schedlib.get();
		local item = {
			id = string.format("%012d", all.next), creator = me(ctx), time = fields.time,
			content = fields.content, receivers = fields.receivers, remind = {},
		};
		all.next = all.next + 1;
		schedlib.add(item);
		later(function() schedlib.push(item.receivers, "addSchedule", item); end);
		return answer("addSchedule", item, item.creator);
	end,
	getSchedule = function(ctx)
		local item, etype, condition = visible_item(ctx);
		if not item then return nil, etype, condition; end
		return answer("getSchedule", item, me(ctx));
	end,
	queryMonth = function(ctx)
		local from, to = schedlib.integer(ctx.payload.attr.start), schedlib.integer(ctx.payload.attr["end"]);
		if not from or not to then return nil, "modify", "bad-request", "start and end wanted"; end
		local user = me(ctx);
		local ids = schedlib.query(user, from, to);
		if #ids <= SLICE then
			local list = st.stanza("queryMonth");
			for _, id in ipairs(ids) do list:add_child(schedlib.element(schedlib.get().items[id], user)); end
			return list;
		end
		answer_in_slices(ctx, user, ids);
		return true;
	end,
	updateRemind = function(ctx)
		local item, etype, condition = visible_item(ctx);
		if not item then return nil, etype, condition; end
		local kind = schedlib.integer(ctx.payload.attr.remindType);
		local before = schedlib.integer(ctx.payload.attr.remindBefore);
		if not kind or kind < 0 or kind > 3 or not before or before < 0 then
			return nil, "modify", "bad-request", "remindType 0-3 and remindBefore wanted";
		end
		item.remind[me(ctx)] = { type = kind, before = before };
		return answer("updateRemind", item, me(ctx));
	end,
	updateSchedule = function(ctx)
		local element = ctx.payload:get_child("schedule");
		local item = schedlib.get().items[element and element.attr.id or ""];
		local user = me(ctx);
		if not item or not schedlib.visible(item, user) then return nil, "cancel", "item-not-found"; end
		if item.creator ~= user then return nil, "auth", "forbidden", "only the creator changes a schedule"; end
		local fields, why = schedlib.read(element);
		if not fields then return nil, "modify", "bad-request", why; end
		local removed = {};
		for _, r in ipairs(item.receivers) do
			local kept = false;
			for _, n in ipairs(fields.receivers) do kept = kept or n == r; end
			if not kept then removed[#removed + 1] = r; end
		end
		item.time, item.content, item.receivers = fields.time, fields.content, fields.receivers;
		schedlib.index(item);
		later(function()
			schedlib.push(item.receivers, "updateSchedule", item);
			schedlib.push(removed, "deleteSchedule", item);
		end);
		return answer("updateSchedule", item, user);
	end,
	deleteSchedule = function(ctx)
		local item, etype, condition = visible_item(ctx);
		if not item then return nil, etype, condition; end
		if item.creator ~= me(ctx) then return nil, "auth", "forbidden", "only the creator deletes a schedule"; end
		schedlib.get().items[item.id] = nil;
		later(function() schedlib.push(item.receivers, "deleteSchedule", item); end);
		return st.stanza("deleteSchedule", { id = item.id });
	end,
};

return handlers;
