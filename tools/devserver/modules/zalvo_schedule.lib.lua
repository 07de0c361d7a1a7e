-- Schedules: each has an id, its creator, a start (seconds since 1970), a text, its
-- receivers and each receiver's own reminder. Only the creator and the receivers
-- see a schedule; only the creator changes or deletes it. Shared by the
-- "wyschedule" service and its control commands.
local st = require "util.stanza";

local lib = module:require("zalvo_common");

local M = {};
M.NS = "/ruv/schedule";
M.service_jid = "wyschedule." .. lib.domain;

function M.get()
	lib.state.schedules = lib.state.schedules or { next = 1, items = {} };
	return lib.state.schedules;
end

function M.reset() lib.state.schedules = { next = 1, items = {} }; end

-- A whole number from an attribute, or nil.
function M.integer(text)
	if type(text) ~= "string" or not text:match("^%-?%d+$") then return nil; end
	return math.tointeger(tonumber(text));
end

function M.is_receiver(item, user)
	for _, r in ipairs(item.receivers) do if r == user then return true; end end
	return false;
end

function M.visible(item, user)
	return item.creator == user or M.is_receiver(item, user);
end

-- The schedule element as `user` sees it (with the user's own reminder).
function M.element(item, user)
	local remind = item.remind[user] or { type = 0, before = 0 };
	local el = st.stanza("schedule", {
		id = item.id, creator = item.creator, time = tostring(item.time),
		remindType = tostring(remind.type), remindBefore = tostring(remind.before),
	});
	el:tag("content"):text(item.content):up();
	for _, r in ipairs(item.receivers) do el:tag("receiver", { jid = r }):up(); end
	return el;
end

-- Text, start and receivers of a schedule element; nil and a reason when unusable.
function M.read(element)
	if not element then return nil, "no schedule"; end
	local time = M.integer(element.attr.time);
	if not time then return nil, "no time"; end
	local content = element:get_child_text("content") or "";
	local receivers, seen = {}, {};
	for r in element:childtags("receiver") do
		local jid = lib.user_jid(r.attr.jid or "");
		if jid and not seen[jid] then
			seen[jid] = true;
			receivers[#receivers + 1] = jid;
		end
	end
	if #receivers == 0 then return nil, "no receivers"; end
	return { time = time, content = content, receivers = receivers };
end

-- A push to every connection of each user in `users`: tag addSchedule or
-- updateSchedule with the schedule as that user sees it, deleteSchedule with the id.
function M.push(users, tag, item)
	local delivered = 0;
	for _, user in ipairs(users) do
		local payload;
		if tag == "deleteSchedule" then
			payload = st.stanza("deleteSchedule", { id = item.id });
		else
			payload = st.stanza(tag):add_child(M.element(item, user));
		end
		local msg = lib.event_message(user, M.NS, payload, M.service_jid);
		delivered = delivered + lib.deliver(user, msg);
	end
	return delivered;
end

return M;
